// The macro processor's queue, thread and macro list: re-scans per enabled
// macro, final names for every record that leaves it, stop and reset, and
// the texts the operator sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarmacros.h"
#include "ingest/PendingLevel0Names.h"
#include "platform/registry/Registry.h"
#include "station/MessagePump.h"
#include "station/RegistryHelpers.h"
#include "tests/ingest/MacroTestSupport.h"
#include "tests/ingest/ScanTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Counts the products it is asked for and can hold its list lock.
class TestProcessor : public CGvarmacros {
 public:
  void MakeProduct() override {
    ++products;
    productSizes.push_back(m_currentRecord ? m_currentRecord->width : -1);
    productMacros.push_back(m_currentMacro.name);
    if (onProduct) onProduct();
  }
  CTimedCriticalSection& ListLock() { return m_listLock; }

  std::atomic<int> products{0};
  std::vector<int> productSizes;
  std::vector<std::string> productMacros;
  std::function<void()> onProduct;
};

struct ProcessorFixture {
  TempFolder folder;
  LogCapture log;
  TestProcessor processor;
  PLAnyBmp work, product;
  CGvarSynth synth{WholeFrame()};

  ProcessorFixture() {
    processor.Attach(folder.Path(), folder.Path(), folder.Path(), folder.Path(), nullptr, &work, &product, nullptr,
                     nullptr, nullptr);
    processor.SetLogSink(log.Sink());
    processor.SetAlarmSink(log.AlarmSink());
  }
  // A frame's level 0 file under its temporary name, and its record.
  FILESNODE Record(int n, bool writeFrame = true) {
    FILESNODE r;
    r.currentLevel0Path = folder.File("GVS" + std::to_string(n) + ".tmp");
    r.finalLevel0Path = folder.File("GV_13_0000100128000010060" + std::to_string(n) + "_75.gl0");
    if (writeFrame)
      EXPECT_TRUE(synth.WriteFile(r.currentLevel0Path));
    else
      std::ofstream(r.currentLevel0Path) << "level 0";
    return r;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

// A settings store of the test's own, with the key of the stored level 0
// names open.
struct OwnStore {
  TempFolder config;
  ScopedEnv env{"XDG_CONFIG_HOME", config.path()};
  HKEY pending = nullptr;
  OwnStore() {
    RegistryReopenStore();
    EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kPendingLevel0NamesKey, &pending, nullptr, true), ERROR_SUCCESS);
  }
  ~OwnStore() {
    RegCloseKey(pending);
    RegistryReopenStore();
  }
};

}  // namespace

TEST(MacroProcessor, RecordsWithoutEnabledMacrosAreOnlyRenamed) {
  struct Case {
    const char* what;
    std::vector<GVAR_MACRO_RECORD> macros;
  };
  const Case cases[] = {{"no macros", {}}, {"only disabled macros", {Region("off", false), Region("off2", false)}}};
  for (const Case& c : cases) {
    ProcessorFixture f;
    for (const auto& m : c.macros) f.processor.AddMacro(m, false);
    const FILESNODE r = f.Record(1, false);
    f.processor.QueueImage(r);
    ASSERT_TRUE(WaitIdle(f.processor)) << c.what;
    EXPECT_FALSE(f.Exists(r.currentLevel0Path)) << c.what;
    EXPECT_TRUE(f.Exists(r.finalLevel0Path)) << c.what;
    EXPECT_EQ(f.processor.products, 0) << c.what;
    EXPECT_TRUE(f.log.Has("[MACR] L0 temp file " + r.currentLevel0Path + " finally renamed to " + r.finalLevel0Path));
    EXPECT_EQ(f.processor.GetStatusText(), "Idle");
  }
}

TEST(MacroProcessor, EachEnabledMacroReScansTheFileAndMakesItsProduct) {
  ProcessorFixture f;
  f.processor.AddMacro(Region("first"), false);
  f.processor.AddMacro(Region("skipped", false), false);
  GVAR_MACRO_RECORD half = Region("second");
  half.width = 150;
  f.processor.AddMacro(half, false);
  std::vector<std::string> statuses;
  f.processor.onProduct = [&] {
    f.processor.SetStatusText("Copying and enhancing...");
    statuses.push_back(f.processor.GetStatusText());
  };
  const FILESNODE r = f.Record(2);
  f.processor.QueueImage(r);
  ASSERT_TRUE(WaitIdle(f.processor));
  EXPECT_EQ(f.processor.products, 2);
  EXPECT_EQ(f.processor.productMacros, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(f.processor.productSizes, (std::vector<int>{300, 150}));
  EXPECT_EQ(f.work.GetWidth(), 150);
  EXPECT_TRUE(f.log.Has("[MACR] Post processing macro: first"));
  EXPECT_TRUE(f.log.Has("[MACR] Post processing macro: second"));
  EXPECT_FALSE(f.log.Has("[MACR] Post processing macro: skipped"));
  // The status carries the macro's name while it is current.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "(first) Copying and enhancing...");
  EXPECT_EQ(statuses[1], "(second) Copying and enhancing...");
  EXPECT_TRUE(f.Exists(r.finalLevel0Path));
  EXPECT_FALSE(f.Exists(r.currentLevel0Path));
  EXPECT_EQ(f.processor.GetStatusText(), "Idle");
}

// The moment the thread is seen stopped, its status is already the idle one
// without a macro's name: the status line and a caller waiting for the end
// never see the texts of a thread that is still winding down. Watched
// without a pause, record after record, so that a late text is caught.
TEST(MacroProcessor, AProcessorSeenStoppedAlreadySaysIdle) {
  ProcessorFixture f;
  f.processor.AddMacro(Region("off", false), false);
  std::vector<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    f.processor.QueueImage(f.Record(i, false));
    while (f.processor.IsThreadActive()) {
    }
    const std::string text = f.processor.GetStatusText();
    if (text != "Idle") seen.push_back(text);
  }
  EXPECT_EQ(seen, std::vector<std::string>{});
}

// A frame cut by more idle blocks than the limit, then ended, finishes two
// images from one file, each queued with its own record. The macro for each
// is made from that image of its own re-scan: the work bitmap holds that
// image's rows, and the re-scan's other image is dropped.
TEST(MacroProcessor, EachImageOfAFrameCutByIdleBlocksGetsItsOwnReScannedImage) {
  ProcessorFixture f;
  GvarSynthOptions cut = WholeFrame();
  cut.idleGapAfterScan = 8;
  cut.idleGapBlocks = 6;
  f.synth = CGvarSynth(cut);
  GVAR_SCAN_SETTINGS settings;
  settings.maxIdleBlocks = 4;
  f.processor.GetScanner()->SetStationSettings(settings);
  f.processor.AddMacro(Region("cut"), false);  // 64 rows, no repair
  struct Product {
    int imageInFile;
    int firstRow, lastRow;  // of the work bitmap's rows with pixels
  };
  std::vector<Product> products;
  f.processor.onProduct = [&] {
    Product p{f.processor.GetCurrentRecord()->imageInFile, -1, -1};
    const int bytes = f.work.GetWidth() * f.work.GetBitsPerPixel() / 8;
    for (int y = 0; y < f.work.GetHeight(); ++y) {
      const PLBYTE* row = f.work.GetLineArray()[y];
      if (std::any_of(row, row + bytes, [](PLBYTE b) { return b != 0; })) {
        if (p.firstRow < 0) p.firstRow = y;
        p.lastRow = y;
      }
    }
    products.push_back(p);
  };
  FILESNODE first = f.Record(1);
  first.finalLevel0Path.clear();  // a scanned file keeps its name
  FILESNODE second = first;
  second.imageInFile = 2;
  f.processor.QueueImage(first);
  f.processor.QueueImage(second);
  ASSERT_TRUE(WaitIdle(f.processor));
  ASSERT_EQ(products.size(), 2u);
  // The first image holds rows above the gap only, the second rows below it.
  EXPECT_EQ(products[0].imageInFile, 1);
  EXPECT_EQ(products[1].imageInFile, 2);
  EXPECT_GE(products[0].firstRow, 0);
  EXPECT_LT(products[0].lastRow, products[1].firstRow);
  EXPECT_EQ(f.log.Count("[MACR] Re-scanned image 1 of " + first.currentLevel0Path +
                        " dropped: the macro is for image 2"),
            1);
}

// A macro set made elsewhere may hold names that lead out of the output
// folder: they load, and their products are reported and skipped.
TEST(MacroProcessor, MacrosWhoseNamesCannotBeFileNamesLoadButMakeNoProduct) {
  ProcessorFixture f;
  const char* const names[] = {"../../x", "a/b", "..", "back\\slash", "ok", "new\nline"};
  {
    CGvarmacros writer;
    writer.SetDataFolder(f.folder.Path());
    for (const char* name : names) ASSERT_TRUE(writer.AddMacro(Region(name), false));
    ASSERT_TRUE(writer.SaveMacros());
  }
  f.processor.SetDataFolder(f.folder.Path());
  ASSERT_EQ(f.processor.LoadMacros(), 6);
  EXPECT_EQ(f.processor.GetMacroNames().size(), 6u);
  const FILESNODE r = f.Record(3);
  f.processor.QueueImage(r);
  ASSERT_TRUE(WaitIdle(f.processor));
  EXPECT_EQ(f.processor.productMacros, (std::vector<std::string>{"ok"}));
  for (const char* name : names) {
    const bool usable = std::string(name) == "ok";
    EXPECT_EQ(f.log.Has(std::string("[MACR] Error: Macro \"") + name + "\" skipped - its name cannot be a file name"),
              !usable)
        << name;
    EXPECT_EQ(IsUsableMacroFileName(name), usable) << name;
  }
  for (const char* fine : {"", "Gulf of Mexico", "...", ".hidden", "x..y"}) EXPECT_TRUE(IsUsableMacroFileName(fine));
  EXPECT_TRUE(f.Exists(r.finalLevel0Path));
}

TEST(MacroProcessor, RecordsQueuedWhileTheThreadEndsAreAllProcessed) {
  ProcessorFixture f;
  std::vector<FILESNODE> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(f.Record(i, false));
    f.processor.QueueImage(records.back());
    std::this_thread::sleep_for(std::chrono::microseconds((i % 5) * 150));
  }
  ASSERT_TRUE(WaitIdle(f.processor));
  for (const auto& r : records) {
    EXPECT_TRUE(f.Exists(r.finalLevel0Path)) << r.finalLevel0Path;
    EXPECT_FALSE(f.Exists(r.currentLevel0Path));
  }
  EXPECT_TRUE(f.processor.GetPendingLevel0Paths().empty());
}

TEST(MacroProcessor, StopDuringAReScanRenamesTheCurrentRecordAndKeepsTheQueueUntilReset) {
  ProcessorFixture f;
  GvarSynthOptions big = WholeFrame();
  big.scans = 1500;  // long enough to be stopped half way
  f.synth = CGvarSynth(big);
  f.processor.AddMacro(Region("long"), false);
  const FILESNODE first = f.Record(1);
  const FILESNODE second = f.Record(2, false);
  const FILESNODE third = f.Record(3, false);
  // The re-scan waits for the work bitmap's lock, however fast it scans,
  // until its stop has been asked for.
  ASSERT_TRUE(f.work.Lock(5000));
  f.processor.QueueImage(first);
  f.processor.QueueImage(second);
  f.processor.QueueImage(third);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The first record's re-scan is running: it is the one being processed.
  const auto firstRunning = [&] {
    const auto pending = f.processor.GetPendingLevel0Paths();
    return f.processor.GetScanner()->IsThreadActive() && !pending.empty() && pending[0] == first.currentLevel0Path;
  };
  while (!firstRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const bool running = firstRunning();
  std::thread stopper([&] { f.processor.Stop(); });
  while (f.processor.GetScanner()->IsRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  f.work.Unlock();
  stopper.join();
  ASSERT_TRUE(running);
  EXPECT_FALSE(f.processor.IsThreadActive());
  EXPECT_FALSE(f.processor.GetScanner()->IsThreadActive());
  EXPECT_EQ(f.processor.GetStatusText(), "Idle");
  EXPECT_TRUE(f.Exists(first.finalLevel0Path));
  // The others wait, and sweeps of temporary files know to leave them.
  EXPECT_EQ(f.processor.GetPendingLevel0Paths(),
            (std::vector<std::string>{second.currentLevel0Path, third.currentLevel0Path}));
  EXPECT_TRUE(f.Exists(second.currentLevel0Path));
  f.processor.Reset();
  EXPECT_TRUE(f.Exists(second.finalLevel0Path));
  EXPECT_TRUE(f.Exists(third.finalLevel0Path));
  EXPECT_TRUE(f.processor.GetPendingLevel0Paths().empty());
  EXPECT_TRUE(f.processor.GetMacroNames().empty());
}

// What Stop pumps on the UI thread while it waits (the window's ingest step)
// may queue a record: it waits in the queue, and the stopped thread does not
// start again to work through the rest of the queue.
TEST(MacroProcessor, ARecordQueuedWhileStopWaitsStartsNoThread) {
  ProcessorFixture f;
  GvarSynthOptions big = WholeFrame();
  big.scans = 1500;
  f.synth = CGvarSynth(big);
  f.processor.AddMacro(Region("long"), false);
  const FILESNODE first = f.Record(1), second = f.Record(2, false), late = f.Record(3, false);
  ASSERT_TRUE(f.work.Lock(5000));
  f.processor.QueueImage(first);
  f.processor.QueueImage(second);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!f.processor.GetScanner()->IsThreadActive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(f.processor.GetScanner()->IsThreadActive());
  bool queued = false;
  bool unlocked = false;
  SetMessagePumpHook([&](int) {
    // The re-scan waits for the bitmap until its stop is asked for, so the
    // stop has to pump at least once.
    if (!unlocked && !f.processor.GetScanner()->IsRunning()) {
      unlocked = true;
      f.work.Unlock();
    }
    if (!queued) {
      queued = true;
      f.processor.QueueImage(late);
    }
    return 0;
  });
  f.processor.Stop();
  SetMessagePumpHook(nullptr);
  ASSERT_TRUE(queued);
  EXPECT_FALSE(f.processor.IsThreadActive());
  EXPECT_LE(f.processor.products, 1);  // the one under way
  EXPECT_EQ(f.processor.GetPendingLevel0Paths(),
            (std::vector<std::string>{second.currentLevel0Path, late.currentLevel0Path}));
  // The next record queued after the stop starts the thread, which takes them all.
  const FILESNODE next = f.Record(4, false);
  f.processor.QueueImage(next);
  ASSERT_TRUE(WaitIdle(f.processor));
  for (const FILESNODE& r : {second, late, next}) EXPECT_TRUE(f.Exists(r.finalLevel0Path)) << r.finalLevel0Path;
}

TEST(MacroProcessor, ARecordThatCannotBeQueuedGetsItsFinalNameAtOnce) {
  ProcessorFixture f;
  const FILESNODE r = f.Record(1, false);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    f.processor.ListLock().Lock(5000);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    f.processor.ListLock().Unlock();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  f.processor.QueueImage(r);
  release = true;
  holder.join();
  EXPECT_TRUE(f.Exists(r.finalLevel0Path));
  EXPECT_EQ(f.processor.GetQueuedCount(), 0);
  EXPECT_TRUE(f.log.Has("[MACR] Could not queue image for post processing - " + r.currentLevel0Path));
}

TEST(MacroProcessor, AFailedRenameIsLoggedAndMailed) {
  ProcessorFixture f;
  FILESNODE r;
  r.currentLevel0Path = f.folder.File("GVSmissing.tmp");
  r.finalLevel0Path = f.folder.File("GV_final.gl0");
  f.processor.RenameLevel0File(&r);
  EXPECT_TRUE(f.log.Has("[MACR] Error: Could not replace latest level 0 file"));
  EXPECT_EQ(f.log.Alarms(), (std::vector<std::string>{"Error: Could not replace latest level 0 file."}));
  // Nothing to do without a final name (a file scan) or a record.
  r.finalLevel0Path.clear();
  f.processor.RenameLevel0File(&r);
  f.processor.RenameLevel0File(nullptr);
  EXPECT_EQ(f.log.Alarms().size(), 1u);
}

// A folder in the way of the final name: the frame stays under its
// temporary name, remembered in the registry (unless the registry is full,
// which is said), until the next start renames it.
TEST(MacroProcessor, AFileThatCannotTakeItsFinalNameIsRememberedUntilItCan) {
  ProcessorFixture f;
  OwnStore store;
  CPendingLevel0Names names;
  f.processor.SetPendingLevel0Names(&names);
  const FILESNODE first = f.Record(1, false), second = f.Record(2, false);
  for (const FILESNODE* r : {&first, &second}) std::filesystem::create_directories(r->finalLevel0Path + "/in the way");

  f.processor.RenameLevel0File(&first);
  RegistrySetWriteFailure(ERROR_DISK_FULL);
  f.processor.RenameLevel0File(&second);
  RegistrySetWriteFailure(ERROR_SUCCESS);
  for (const FILESNODE* r : {&first, &second}) {
    EXPECT_TRUE(f.Exists(r->currentLevel0Path));
    EXPECT_EQ(f.log.CountPrefix("[MACR] L0 temp file " + r->currentLevel0Path + " keeps its name until it can be " +
                                "renamed to " + r->finalLevel0Path + " ("), 1);
  }
  EXPECT_TRUE(f.log.Has("[MACR] Error: Could not store the final name of " + second.currentLevel0Path +
                        " for the next start"));
  EXPECT_EQ(names.List().size(), 2u);
  CPendingLevel0Names stored;
  stored.Load(nullptr);
  ASSERT_EQ(stored.List().size(), 1u);
  EXPECT_EQ(stored.List()[0].temporaryPath, first.currentLevel0Path);
  EXPECT_EQ(stored.List()[0].finalPath, first.finalLevel0Path);

  // At the next start a file that is gone is forgotten, and one whose final
  // name is taken gets the next free numbered name.
  std::filesystem::remove(second.currentLevel0Path);
  f.processor.RenamePendingLevel0Files(f.folder.Path());
  const std::string numbered = f.folder.File("GV_13_00001001280000100601_75 (2).gl0");
  EXPECT_FALSE(f.Exists(first.currentLevel0Path));
  EXPECT_TRUE(std::filesystem::is_regular_file(numbered));
  EXPECT_TRUE(std::filesystem::is_directory(first.finalLevel0Path + "/in the way"));
  EXPECT_EQ(f.log.Count("[MACR] L0 temp file " + first.currentLevel0Path + " finally renamed to " + numbered +
                        ", as " + first.finalLevel0Path + " is taken"),
            1);
  EXPECT_EQ(f.log.Count("[MACR] L0 temp file " + second.currentLevel0Path + " is no longer there to be renamed to " +
                        second.finalLevel0Path),
            1);
  EXPECT_TRUE(names.List().empty());
  stored.Load(nullptr);
  EXPECT_TRUE(stored.List().empty());
}

// A stored name is followed only to a regular file of the program's own
// temporary name in the level 0 folder, and never over an existing file:
// anything else is refused and forgotten, each with one line.
TEST(MacroProcessor, StoredLevel0NamesRenameOnlyTheProgramsOwnFilesAndNeverOverAnother) {
  ProcessorFixture f;
  OwnStore store;
  TempFolder elsewhere;
  CPendingLevel0Names names;
  f.processor.SetPendingLevel0Names(&names);
  const std::string dir = f.folder.Path();
  const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  const auto read = [](const std::string& path) {
    std::string text;
    std::getline(std::ifstream(path), text);
    return text;
  };
  write(elsewhere.File("precious"), "another program's");
  write(elsewhere.File("GVS5.tmp"), "outside");
  write(dir + "/GVS1.tmp", "frame 1");
  write(dir + "/GVS2.tmp", "frame 2");
  write(dir + "/GV_13_2.gl0", "newer recording");
  write(dir + "/GVS3.tmp", "frame 3");
  write(dir + "/GV_13_3.gl0", "newer recording");
  write(dir + "/GV_13_3 (2).gl0", "numbered recording");
  std::filesystem::create_symlink(elsewhere.File("precious"), dir + "/GVS4.tmp");
  std::filesystem::create_directory(dir + "/GVS6.tmp");
  write(dir + "/GVS7.tmp", "linked");
  std::filesystem::create_hard_link(dir + "/GVS7.tmp", elsewhere.File("link"));
  struct Case {
    std::string temporary, final, line, left;  // left: where the file is afterwards ("" none)
  } cases[] = {
      {"GVS1.tmp", "GV_13_1.gl0", "[MACR] L0 temp file " + dir + "/GVS1.tmp finally renamed to " + dir + "/GV_13_1.gl0",
       "GV_13_1.gl0"},
      {"GVS2.tmp", "GV_13_2.gl0",
       "[MACR] L0 temp file " + dir + "/GVS2.tmp finally renamed to " + dir + "/GV_13_2 (2).gl0, as " + dir +
           "/GV_13_2.gl0 is taken",
       "GV_13_2 (2).gl0"},
      {"GVS3.tmp", "GV_13_3.gl0",
       "[MACR] L0 temp file " + dir + "/GVS3.tmp finally renamed to " + dir + "/GV_13_3 (3).gl0, as " + dir +
           "/GV_13_3.gl0 is taken",
       "GV_13_3 (3).gl0"},
      {"GVS4.tmp", "GV_13_4.gl0",
       "[MACR] Stored level 0 name refused: " + dir + "/GVS4.tmp is not a regular file of this program", "GVS4.tmp"},
      {"GVS6.tmp", "GV_13_6.gl0",
       "[MACR] Stored level 0 name refused: " + dir + "/GVS6.tmp is not a regular file of this program", "GVS6.tmp"},
      {"GVS7.tmp", "GV_13_7.gl0",
       "[MACR] Stored level 0 name refused: " + dir + "/GVS7.tmp is not a regular file of this program", "GVS7.tmp"},
      {"GVS8.tmp", "GV_13_8.gl0",
       "[MACR] L0 temp file " + dir + "/GVS8.tmp is no longer there to be renamed to " + dir + "/GV_13_8.gl0", ""},
  };
  for (const Case& c : cases) ASSERT_TRUE(names.Add(dir + "/" + c.temporary, dir + "/" + c.final));
  ASSERT_TRUE(names.Add(elsewhere.File("GVS5.tmp"), elsewhere.File("GV_13_5.gl0")));

  f.processor.RenamePendingLevel0Files(dir + "/");
  for (const Case& c : cases) {
    EXPECT_EQ(f.log.Count(c.line), 1) << c.temporary;
    EXPECT_EQ(f.log.CountPrefix("[MACR] L0 temp file " + dir + "/" + c.temporary) +
                  f.log.CountPrefix("[MACR] Stored level 0 name refused: " + dir + "/" + c.temporary),
              1)
        << c.temporary;
    if (!c.left.empty()) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + c.left)));
  }
  EXPECT_EQ(f.log.Count("[MACR] Stored level 0 name refused: " + elsewhere.File("GVS5.tmp") +
                        " is not in the level 0 folder " + dir + "/"),
            1);
  EXPECT_EQ(read(dir + "/GV_13_1.gl0"), "frame 1");
  EXPECT_EQ(read(dir + "/GV_13_2.gl0"), "newer recording");
  EXPECT_EQ(read(dir + "/GV_13_2 (2).gl0"), "frame 2");
  EXPECT_EQ(read(dir + "/GV_13_3 (2).gl0"), "numbered recording");
  EXPECT_EQ(read(dir + "/GV_13_3 (3).gl0"), "frame 3");
  EXPECT_EQ(read(elsewhere.File("precious")), "another program's");
  EXPECT_EQ(read(elsewhere.File("GVS5.tmp")), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/GVS4.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/GV_13_4.gl0"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/GV_13_7.gl0"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("GV_13_5.gl0")));
  EXPECT_TRUE(f.log.Alarms().empty());
  // Everything was settled: nothing is stored any more.
  EXPECT_TRUE(names.List().empty());
  CPendingLevel0Names stored;
  stored.Load(nullptr);
  EXPECT_TRUE(stored.List().empty());
}

// When the final name and every numbered one are taken, the file keeps its
// temporary name and stays remembered.
TEST(MacroProcessor, AStoredNameWithEveryFreeNameTakenKeepsItsTemporaryName) {
  ProcessorFixture f;
  OwnStore store;
  CPendingLevel0Names names;
  f.processor.SetPendingLevel0Names(&names);
  const std::string dir = f.folder.Path();
  std::ofstream(dir + "/GVSA.tmp") << "frame";
  std::ofstream(dir + "/GV_13_a.gl0") << "taken";
  for (int n = 2; n <= 99; ++n) std::ofstream(dir + "/GV_13_a (" + std::to_string(n) + ").gl0") << "taken";
  ASSERT_TRUE(names.Add(dir + "/GVSA.tmp", dir + "/GV_13_a.gl0"));
  f.processor.RenamePendingLevel0Files(dir);
  EXPECT_TRUE(std::filesystem::exists(dir + "/GVSA.tmp"));
  EXPECT_EQ(f.log.Lines(), (std::vector<std::string>{"[MACR] L0 temp file " + dir + "/GVSA.tmp keeps its name: " +
                                                      dir + "/GV_13_a.gl0 and its numbered names are taken"}));
  CPendingLevel0Names stored;
  stored.Load(nullptr);
  ASSERT_EQ(stored.List().size(), 1u);
  EXPECT_EQ(stored.List()[0].temporaryPath, dir + "/GVSA.tmp");
}

// A store of more names than any station keeps is cut to the bound, in one
// pass and one write.
TEST(MacroProcessor, StoredLevel0NamesPastTheBoundAreDroppedAndCounted) {
  OwnStore store;
  HKEY key = store.pending;
  const std::size_t count = CPendingLevel0Names::kMaxNames + 3;
  std::vector<RegistryValue> values;
  for (std::size_t i = 0; i < count; ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08zX", i);
    const std::string final = std::string("/d/GV_13_") + hex + ".gl0";
    values.push_back({std::string("/d/GVS") + hex + ".tmp", REG_SZ, std::vector<std::uint8_t>(final.begin(), final.end())});
  }
  values.push_back({"/d/GVSnothex.tmp", REG_SZ, {'/', 'd', '/', 'G', 'V', '_', '.', 'g', 'l', '0'}});
  ASSERT_EQ(RegReplaceValues(key, values), ERROR_SUCCESS);

  std::vector<std::string> reported;
  CPendingLevel0Names names;
  names.Load([&](const std::string& line) { reported.push_back(line); });
  ASSERT_EQ(names.List().size(), CPendingLevel0Names::kMaxNames);
  EXPECT_EQ(names.List().back().temporaryPath, "/d/GVS0000C34F.tmp");
  EXPECT_EQ(reported, (std::vector<std::string>{"[MACR] Ignored 4 stored level 0 names past the first 50000"}));
  CPendingLevel0Names again;
  again.Load([&](const std::string& line) { reported.push_back(line); });
  EXPECT_EQ(again.List().size(), CPendingLevel0Names::kMaxNames);
  EXPECT_EQ(reported.size(), 1u);
}

// What the registry holds is checked before anything is renamed by it.
TEST(MacroProcessor, StoredLevel0NamesThatAreNotOnesAreDroppedAndReported) {
  OwnStore store;
  HKEY key = store.pending;
  const std::pair<const char*, const char*> values[] = {
      {"/d/GVS1.tmp", "/d/GV_13_1.gl0"},        // kept
      {"/d/GVS2.tmp", "/e/GV_13_2.gl0"},        // another folder
      {"d/GVS3.tmp", "d/GV_13_3.gl0"},          // not a full path
      {"/d/x/../GVS4.tmp", "/d/GV_13_4.gl0"},   // not a plain path
      {"/d/notes.tmp", "/d/GV_13_5.gl0"},       // not a temporary level 0 file
      {"/d/GVS6.tmp", "/d/passwd"},             // not a level 0 name
  };
  for (const auto& [name, value] : values) ASSERT_EQ(RegistryWriteString(key, name, value), ERROR_SUCCESS);
  // A string with a NUL in it.
  ASSERT_EQ(RegistryWriteString(key, "/d/GVS7.tmp", std::string("/d/GV_13_7.gl0\0x", 16)), ERROR_SUCCESS);
  ASSERT_EQ(RegistryWriteDword(key, "/d/GVS8.tmp", 8), ERROR_SUCCESS);

  std::vector<std::string> reported;
  CPendingLevel0Names names;
  names.Load([&](const std::string& line) { reported.push_back(line); });
  ASSERT_EQ(names.List().size(), 1u);
  EXPECT_EQ(names.List()[0].temporaryPath, "/d/GVS1.tmp");
  EXPECT_EQ(reported.size(), 7u);
  EXPECT_EQ(reported[0], "[MACR] Ignored a stored level 0 name that is not one: /d/GVS2.tmp");
  CPendingLevel0Names again;
  again.Load([&](const std::string& line) { reported.push_back(line); });
  EXPECT_EQ(again.List().size(), 1u);
  EXPECT_EQ(reported.size(), 7u);
}

TEST(MacroProcessor, AnExistingFileOfTheFinalNameIsReplaced) {
  ProcessorFixture f;
  const FILESNODE r = f.Record(1, false);
  std::ofstream(r.finalLevel0Path) << "older";
  f.processor.RenameLevel0File(&r);
  std::ifstream in(r.finalLevel0Path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "level 0");
}

TEST(MacroProcessor, TheThreadNeedsAWorkBitmapAndAProductBitmapOrControl) {
  CGvarmacros m;
  EXPECT_FALSE(m.StartThread());
  PLAnyBmp work;
  m.Attach("", "", "", "", nullptr, &work, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(m.StartThread());
  EXPECT_TRUE(m.OwnsScanner());
  CGvarscan* own = m.GetScanner();
  m.Attach("", "", "", "", nullptr, &work, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(m.GetScanner(), own);  // created once
  CGvarscan main;
  m.Attach("", "", "", "", nullptr, &work, nullptr, &main, nullptr, nullptr);
  EXPECT_FALSE(m.OwnsScanner());
  EXPECT_EQ(m.GetScanner(), &main);
}

TEST(MacroProcessor, MacroListKeepsNamesExactAndMovesAReplacedMacroToTheEnd) {
  CGvarmacros m;
  EXPECT_TRUE(m.AddMacro(Region("a"), false));
  EXPECT_TRUE(m.AddMacro(Region("b"), false));
  EXPECT_TRUE(m.AddMacro(Region("A"), false));  // differs in case only
  EXPECT_FALSE(m.AddMacro(Region("a"), false));
  GVAR_MACRO_RECORD edited = Region("a");
  edited.width = 1234;
  EXPECT_TRUE(m.AddMacro(edited, true));
  EXPECT_EQ(m.GetMacroNames(), (std::vector<std::string>{"b", "A", "a"}));
  GVAR_MACRO_RECORD found;
  found.name = "a";
  ASSERT_TRUE(m.GetMacro(&found));
  EXPECT_EQ(found.width, 1234);
  found.name = "missing";
  EXPECT_FALSE(m.GetMacro(&found));
  EXPECT_TRUE(m.RemoveMacro("A"));
  EXPECT_FALSE(m.RemoveMacro("A"));
  EXPECT_EQ(m.GetMacroNames(), (std::vector<std::string>{"b", "a"}));
}

TEST(MacroProcessor, DescriptionsListWhatTheOperatorChose) {
  CGvarmacros m;
  GVAR_MACRO_RECORD grey = Region("grey");
  grey.redChannel = grey.greenChannel = grey.blueChannel = grey.greyChannel = 4;
  grey.width = 1000;
  grey.height = 500;
  grey.repair = 1;
  grey.enhancementType = 2;
  grey.archiveType = 1;
  grey.animation = 1;
  grey.frameDivisor = 3;
  grey.maximumFrames = 24;
  grey.frameSource = 1;
  grey.legends = 1;
  GVAR_MACRO_RECORD colour = Region("colour");
  colour.redChannel = 1;
  colour.greenChannel = 2;
  colour.blueChannel = 4;
  colour.greyChannel = 0;
  colour.enabled = 0;
  colour.archiveType = 7;
  colour.ownPath = 1;
  colour.outputPath = "/products";
  GVAR_MACRO_RECORD cinesat = Region("cinesat");
  cinesat.outputType = 1;
  cinesat.archiveType = 3;
  cinesat.animation = 1;  // not described for CineSat sets
  for (const auto& x : {grey, colour, cinesat}) m.AddMacro(x, false);
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"grey",
       "Enabled: Yes\r\nImage type: Brenlow Urvo\r\nSize: 1000 pixels x 500 lines\r\nChannel: 4\r\n"
       "Repair bad lines: Yes\r\nEnhancement: Histogram equalisation\r\nArchive type: Weekly\r\nAnimation: Yes\r\n"
       "Frame size: 333 x 166\r\nMaximum frames: 24\r\nFrame source: Any encompassing images\r\n"
       "Latitude/longitude legends: Yes\r\nOutput path: (default)\r\n"},
      {"colour",
       "Enabled: No\r\nImage type: Brenlow Urvo\r\nSize: 300 pixels x 64 lines\r\nChannels: R=1, G=2, B=4\r\n"
       "Repair bad lines: No\r\nEnhancement: Linear\r\nArchive type: \r\nAnimation: No\r\nOutput path: /products\r\n"},
      {"cinesat",
       "Enabled: Yes\r\nImage type: CineSat\r\nSize: 300 pixels x 64 lines\r\nChannel: 4\r\nRepair bad lines: No\r\n"
       "Archive type: Yearly\r\nOutput path: (default)\r\n"},
      {"unknown", "(not found)"},
  };
  for (const Case& c : cases) EXPECT_EQ(m.DescribeMacro(c.name), c.text) << c.name;
  EXPECT_TRUE(CGvarmacros::IsCineSatOutput(&cinesat));
  EXPECT_FALSE(CGvarmacros::IsDocumentOutput(nullptr));
  EXPECT_EQ(CGvarmacros::GetOutputTypeDescription(nullptr), "No additional information available.");
  EXPECT_EQ(CGvarmacros::GetOutputTypeDescription(&cinesat).rfind("Output to CineSat. 10 bits per plane.", 0), 0u);
}

TEST(MacroProcessor, AFrameDivisorLeavesAtLeastOnePixel) {
  GVAR_MACRO_RECORD m;
  struct Case {
    std::int32_t width;
    std::int16_t divisor;
    int frame;
  };
  for (const Case& c : {Case{800, 2, 400}, Case{3, 4, 1}, Case{800, 0, 1}, Case{-50, 1, 1}, Case{70000, 1, 4464},
                      Case{std::numeric_limits<std::int32_t>::min(), -1, 1}}) {
    m.width = c.width;
    m.frameDivisor = c.divisor;
    EXPECT_EQ(m.FrameWidth(), c.frame) << c.width << "/" << c.divisor;
  }
}

TEST(MacroProcessor, QuietProcessorsKeepTheirStatusAndResetClearsQuiet) {
  CGvarmacros m;
  m.SetStatusText("Working");
  m.SetQuiet(true);
  m.SetStatusText("Hidden");
  EXPECT_EQ(m.GetStatusText(), "Working");
  m.Reset();
  EXPECT_EQ(m.GetStatusText(), "Idle");
}

TEST(MacroProcessor, LinesAndAlarmsGoToTheStationEventLog) {
  TempFolder folder;
  CDiagnostics diagnostics;
  diagnostics.SetLogEnabled(true);
  diagnostics.SetLogBaseFolder(folder.Path());
  CGvarmacros m;
  PLAnyBmp work, product;
  m.Attach(folder.Path(), folder.Path(), folder.Path(), folder.Path(), nullptr, &work, &product, nullptr,
           &diagnostics, nullptr);
  FILESNODE r;
  r.currentLevel0Path = folder.File("GVSmissing.tmp");
  r.finalLevel0Path = folder.File("GV_final.gl0");
  m.RenameLevel0File(&r);
  std::ifstream in(diagnostics.GetCurrentLogPath());
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("[MACR] Error: Could not replace latest level 0 file"), std::string::npos) << line;
}
