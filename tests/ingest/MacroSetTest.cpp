// Macro records and the macro set file "default.gmc": the bytes of the
// newest version, older versions, the count limit, damaged and missing
// files and the save that keeps the old file when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "ingest/Gvarmacros.h"
#include "tests/ingest/ScriptedPrompt.h"
#include "platform/files/SafeSave.h"
#include "tests/platform/TempFolder.h"
#include "tests/ingest/DocumentTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values within the pixel, line and size group all differ, so two of those fields written in
// swapped order would show up in the byte test. Fields not set here, such as the legends, keep
// their defaults.
GVAR_MACRO_RECORD Macro(const std::string& name) {
  GVAR_MACRO_RECORD m;
  m.referenceLevel0File = "/data/GV.gl0";
  m.name = name;
  m.width = 800;
  m.firstPixel = 1;
  m.lastPixel = 20000;
  m.firstLine = 2;
  m.lastLine = 10000;
  m.height = 600;
  m.redChannel = 1;
  m.greenChannel = 2;
  m.blueChannel = 4;
  m.greyChannel = 4;
  m.enhancementType = 3;
  m.repair = 1;
  m.overlay = 1;
  m.save = 1;
  m.frameSource = 1;
  m.frameDivisor = 2;
  m.maximumFrames = 24;
  m.archiveType = 2;
  m.outputType = 0;
  m.ownPath = 1;
  m.outputPath = "/out";
  m.enabled = 1;
  return m;
}

// Gives the expected bytes of an overlay set, whose length varies, so tests can compare it or skip
// over it without fixed offsets. Serialize runs on a copy because the argument is const.
Bytes OverlayBytes(const COverlays& overlays) {
  CArchive ar;
  COverlays copy(overlays);
  copy.Serialize(ar);
  return ar.Buffer();
}

// The processor's set lives under the application-data folder.
struct SetFixture {
  TempFolder folder;
  CGvarmacros macros;
  std::vector<std::string> log;
  ScriptedPrompt prompt;
  // The log sink captures this and the prompt is passed by address, so a fixture has to stay where
  // it was built.
  SetFixture() {
    macros.SetDataFolder(folder.path());
    macros.SetLogSink([this](const std::string& line) { log.push_back(line); });
    macros.SetPromptService(&prompt);
  }
  std::string SetPath() const { return folder / "Post processing macro sets/default.gmc"; }
  // Puts a set on disk without going through the macros object, and returns its bytes for later
  // comparison or damage. The check is EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  Bytes Write(const std::list<GVAR_MACRO_RECORD>& list) {
    CArchive ar;
    WriteMacroSet(ar, list);
    std::filesystem::create_directories(folder / "Post processing macro sets");
    EXPECT_TRUE(ar.SaveTo(SetPath()));
    return ar.Buffer();
  }
};

}  // namespace

TEST(MacroSet, RecordsAreWrittenFieldByFieldAtTheirOffsets) {
  GVAR_MACRO_RECORD m = Macro("Full disc");
  Bytes b;
  {
    CArchive ar;
    WriteMacroSet(ar, {m});
    b = ar.Buffer();
  }
  EXPECT_EQ(FieldAt<WORD>(b, 0), 4);
  EXPECT_EQ(FieldAt<WORD>(b, 2), 1);
  EXPECT_EQ(b[4], 12);
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 17), "/data/GV.gl0");
  EXPECT_EQ(b[17], 9);
  // Header 4 bytes, then a length byte and 12 characters, then a length byte and 9 characters: 4 +
  // 13 + 10 = 27.
  std::size_t o = 27;
  const std::int32_t ints[] = {800, 1, 20000, 2, 10000, 600};
  // The offset moves on first and the old value is used for the read, so o always points at the
  // next unread field. After the six integers it is 27 + 24 = 51.
  for (auto v : ints) EXPECT_EQ(FieldAt<std::int32_t>(b, (o += 4) - 4), v);
  const std::int16_t words[] = {1, 2, 4, 4, 3};
  for (auto v : words) EXPECT_EQ(FieldAt<std::int16_t>(b, (o += 2) - 2), v);
  // The zeros are switches that Macro leaves unset.
  const std::int32_t switches[] = {1, 0, 1, 1, 0};
  for (auto v : switches) EXPECT_EQ(FieldAt<std::int32_t>(b, (o += 4) - 4), v);
  const std::int16_t frames[] = {1, 2, 24};
  for (auto v : frames) EXPECT_EQ(FieldAt<std::int16_t>(b, (o += 2) - 2), v);
  EXPECT_EQ(FieldAt<std::int32_t>(b, o), 0);           // legends
  EXPECT_EQ(FieldAt<std::int16_t>(b, o + 4), 2);       // archive type
  EXPECT_EQ(FieldAt<std::int16_t>(b, o + 6), 0);       // output type
  o += 8;
  const Bytes overlays = OverlayBytes(m.overlays);
  EXPECT_EQ(Bytes(b.begin() + o, b.begin() + o + overlays.size()), overlays);
  o += overlays.size();
  EXPECT_EQ(FieldAt<std::int32_t>(b, o), 1);
  EXPECT_EQ(b[o + 4], 4);
  EXPECT_EQ(std::string(b.begin() + o + 5, b.begin() + o + 9), "/out");
  EXPECT_EQ(FieldAt<std::int32_t>(b, o + 9), 1);
  // The tail is 4 bytes for the own-path switch, 1 + 4 for the path and 4 for the enabled flag, 13
  // in all. Equality also proves that nothing follows the last record.
  EXPECT_EQ(b.size(), o + 13);

  CArchive in(b);
  std::list<GVAR_MACRO_RECORD> read;
  EXPECT_EQ(ReadMacroSet(in, &read), 1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.front().name, "Full disc");
  EXPECT_EQ(read.front().outputPath, "/out");
  EXPECT_EQ(read.front().lastPixel, 20000);
}

TEST(MacroSet, OlderVersionsLoadWithTheDefaultsOfWhatTheyLack) {
  struct Case {
    WORD version;
    std::int16_t outputType;
    BOOL32 ownPath;
    const char* path;
    BOOL32 enabled;
  };
  GVAR_MACRO_RECORD m = Macro("CineSat");
  // Output type and enabled are set to the opposite of what older versions default to (0 and 1),
  // so a value read from the file can be told from one filled in.
  m.outputType = 1;
  m.enabled = 0;
  for (const Case& c : {Case{1, 0, 0, "", 1}, Case{2, 1, 0, "", 1}, Case{3, 1, 1, "/out", 1},
                        Case{4, 1, 1, "/out", 0}}) {
    CArchive full;
    WriteMacroRecord(full, m);
    Bytes record = full.Buffer();
    // Cut the fields the version does not have from the end of the record.
    const std::size_t overlays = OverlayBytes(m.overlays).size();
    std::size_t keep = record.size();
    // The cuts add up, newest field first: version 3 loses the enabled flag, version 2 also the
    // own-path switch and the path (length byte plus "/out"), version 1 also the output type and
    // overlays. This works only while newer fields sit at the end of the record.
    if (c.version < 4) keep -= 4;
    if (c.version < 3) keep -= 4 + 5;
    if (c.version < 2) keep -= 2 + overlays;
    record.resize(keep);
    // Version and count are 16-bit values, low byte first, so this header announces one record.
    Bytes file = {static_cast<std::uint8_t>(c.version), 0, 1, 0};
    file.insert(file.end(), record.begin(), record.end());
    CArchive in(file);
    std::list<GVAR_MACRO_RECORD> read;
    ASSERT_EQ(ReadMacroSet(in, &read), 1) << c.version;
    // Nothing may be left over: the reader has to take exactly the fields its version has.
    EXPECT_EQ(in.Remaining(), 0u);
    const GVAR_MACRO_RECORD& r = read.front();
    EXPECT_EQ(r.outputType, c.outputType) << c.version;
    EXPECT_EQ(r.ownPath, c.ownPath);
    EXPECT_EQ(r.outputPath, c.path);
    EXPECT_EQ(r.enabled, c.enabled);
    if (c.version == 1) {
      EXPECT_EQ(r.overlays.m_overlays.size(), 2u);  // the built-in world overlays
    }
  }
}

TEST(MacroSet, ANewRecordHasEveryFieldZeroed) {
  GVAR_MACRO_RECORD m;
  CArchive ar;
  WriteMacroRecord(ar, m);
  const Bytes& b = ar.Buffer();
  // Every number up to the overlay set is zero, output type included.
  for (std::size_t i = 0; i < 2 + 24 + 10 + 20 + 6 + 4 + 2 + 2; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(MacroSet, TheCountWrittenIsCappedAtWhatASignedSixteenBitValueHolds) {
  std::list<GVAR_MACRO_RECORD> list(kMacroSetMaxCount + 3);
  CArchive ar;
  WriteMacroSet(ar, list);
  EXPECT_EQ(FieldAt<WORD>(ar.Buffer(), 2), kMacroSetMaxCount);
  CArchive in(ar.Buffer());
  std::list<GVAR_MACRO_RECORD> read;
  EXPECT_EQ(ReadMacroSet(in, &read), kMacroSetMaxCount);
  EXPECT_EQ(read.size(), static_cast<std::size_t>(kMacroSetMaxCount));
  // Had the three surplus records been written behind the capped count, their bytes would remain
  // here.
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST(MacroSet, FirstRunLogsTheMissingFileAndTheFirstSaveCreatesFolderAndFile) {
  SetFixture f;
  EXPECT_EQ(f.macros.LoadMacros(), 0);
  EXPECT_TRUE(f.macros.GetMacroNames().empty());
  ASSERT_GE(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "[MACR] Macro load path - " + f.SetPath());
  EXPECT_EQ(f.log[1], "[MACR] Macro file could not be opened for reading - No such file or directory");
  // An empty list: only the version and a count of 0.
  ASSERT_TRUE(f.macros.SaveMacros());
  EXPECT_EQ(f.log.back(), "[MACR] Macro save path - " + f.SetPath());
  CArchive ar;
  ASSERT_TRUE(CArchive::LoadFile(f.SetPath(), ar));
  // Version 4 and count 0, each low byte first.
  EXPECT_EQ(ar.Buffer(), (Bytes{4, 0, 0, 0}));
}

TEST(MacroSet, LoadingFillsOnlyAnEmptyListInFileOrder) {
  SetFixture f;
  f.Write({Macro("b"), Macro("a"), Macro("c")});
  EXPECT_EQ(f.macros.LoadMacros(), 3);
  EXPECT_EQ(f.macros.GetMacroNames(), (std::vector<std::string>{"b", "a", "c"}));
  f.Write({Macro("x")});
  // The file now holds one macro, but the list is not empty, so it is not read again and the
  // result is still the size of the list.
  EXPECT_EQ(f.macros.LoadMacros(), 3);
  EXPECT_EQ(f.macros.GetMacroNames().size(), 3u);
  f.macros.Reset();
  f.macros.SetDataFolder(f.folder.path());
  EXPECT_EQ(f.macros.LoadMacros(), 1);
  EXPECT_EQ(f.macros.GetMacroNames(), (std::vector<std::string>{"x"}));
}

TEST(MacroSet, ADamagedFileIsReportedAndLeavesTheListAsItWas) {
  SetFixture f;
  const Bytes good = f.Write({Macro("one"), Macro("two")});
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes huge = good;
  // Low byte first this gives a count of 0x7FFF, or 32767, with only two records behind it.
  huge[2] = 0xFF;
  huge[3] = 0x7F;
  const Case cases[] = {
      {"cut inside the second record", Bytes(good.begin(), good.end() - 3)},
      {"count beyond the records", huge},
      {"only a version", Bytes{4, 0}},
  };
  for (const Case& c : cases) {
    f.macros.Reset();
    f.macros.SetDataFolder(f.folder.path());
    // The fixture is shared by all cases, so earlier errors are dropped to make the count of one
    // hold for each.
    f.prompt.errors.clear();
    ASSERT_TRUE(SaveFileSafely(f.SetPath(), c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(f.macros.LoadMacros(), 0) << c.what;
    EXPECT_TRUE(f.macros.GetMacroNames().empty()) << c.what;
    ASSERT_EQ(f.prompt.errors.size(), 1u) << c.what;
    EXPECT_EQ(f.prompt.errors[0].rfind("Macro file could not be read - ", 0), 0u);
    EXPECT_EQ(f.log.back().rfind("[MACR] Macro file could not be read - ", 0), 0u);
  }
}

TEST(MacroSet, AFailedSaveKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  SetFixture f;
  const Bytes old = f.Write({Macro("kept")});
  f.macros.AddMacro(Macro("new"), false);
  // Read and search without write: the old file stays readable, but no new file can be created in
  // the folder.
  chmod((f.folder / "Post processing macro sets").c_str(), 0500);
  // EXPECT rather than ASSERT, so that the permissions are restored below even if the save
  // succeeds.
  EXPECT_FALSE(f.macros.SaveMacros());
  chmod((f.folder / "Post processing macro sets").c_str(), 0700);
  EXPECT_EQ(f.log.back().rfind("[MACR] Macro file could not be opened for writing - ", 0), 0u);
  EXPECT_EQ(f.prompt.errors.size(), 1u);
  CArchive ar;
  ASSERT_TRUE(CArchive::LoadFile(f.SetPath(), ar));
  // The list held only "new" and the file only "kept", so equal bytes prove the file was not
  // touched.
  EXPECT_EQ(ar.Buffer(), old);
}

TEST(MacroSet, ASaveThatCannotReplaceTheFileIsLoggedAndReported) {
  SetFixture f;
  // Makes default.gmc itself a folder with something in it, which a file cannot replace. Unlike
  // read-only permissions, this also stops root.
  std::filesystem::create_directories(f.SetPath() + "/in the way");
  f.macros.AddMacro(Macro("new"), false);
  EXPECT_FALSE(f.macros.SaveMacros());
  EXPECT_EQ(f.log.back().rfind("[MACR] Macro file could not be opened for writing - ", 0), 0u);
  ASSERT_EQ(f.prompt.errors.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(f.SetPath() + "/in the way"));
}
