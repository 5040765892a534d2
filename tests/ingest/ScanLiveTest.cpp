#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/FreeSpace.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/EmptyNames.h"
#include "tests/support/FullDisk.h"
#include "tests/support/Waiting.h"
#include "tools/gvarsynth/SynthIngestDevice.h"

namespace {

// A live scanner reading a synthesised device, with the receiver and the
// free space of the level 0 folder stood in for.
class ScanLive : public ::testing::Test {
 public:
  void SetUp() override {
    m_device = UseSynthIngestDevice(m_scanner);
    m_log.Attach(m_scanner);
    m_settings.receiverSettings = reinterpret_cast<const CReceiverSettings*>(&m_settingsToken);
    SetFreeSpaceProvider([this](const std::string&, std::uint64_t* bytes) {
      *bytes = m_freeSpace;
      return true;
    });
    m_scanner.SetStationSettings(m_settings);
  }
  void TearDown() override { SetFreeSpaceProvider(nullptr); }

  bool StartLive(const std::string& folder) {
    return m_scanner.Start(0, "/dev/gvar-test", folder, "", 0, 0, 0, 1, nullptr, &m_display, nullptr);
  }

  // Hands the stream to the device at the pace a reader would, never more
  // than the acquisition takes between two reads, so that nothing is lost.
  void FeedPaced(const std::vector<BYTE>& stream) {
    ASSERT_TRUE(m_device->WaitStarted(20000));
    std::vector<BYTE> all(stream);
    all.insert(all.end(), 50000, 0);
    constexpr std::size_t kChunk = 100000;
    std::size_t position = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (position < all.size()) {
      // A scan that stops by itself (no room, no file) closes the device;
      // what is left of the stream then has nowhere to go.
      if (m_scanner.IsStopped()) return;
      const int reads = m_device->reads.load();
      const std::size_t n = std::min(kChunk, all.size() - position);
      if (!m_device->Feed(all.data() + position, n)) {
        // Only a scan that is ending lets its device refuse the stream.
        ASSERT_TRUE(WaitUntilStopped(m_scanner));
        return;
      }
      position += n;
      while (m_device->reads.load() == reads || m_scanner.Acquire().GetQueueCount() > 40) {
        if (m_scanner.IsStopped()) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  bool WaitForLine(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m_log.CountPrefix(prefix) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  LogCapture m_log;
  CSynthIngestDevice* m_device = nullptr;
  int m_settingsToken = 0;
  std::uint64_t m_freeSpace = 1ull << 40;
  GVAR_SCAN_SETTINGS m_settings;
  PLAnyBmp m_display;
  TestScanner m_scanner;
};

TEST_F(ScanLive, Level0FilesHoldEachFrameAsReceived) {
  // A frame above 5 MiB, then a small one with a later start time.
  GvarSynthOptions big;
  big.satellite = 13;
  big.scans = 4;
  big.columns = 600;
  big.sadBytes = 40000;
  big.minFrameBytes = 5242880;
  GvarSynthOptions small = big;
  small.minFrameBytes = 0;
  small.startTime += 1800;
  CGvarSynth first(big), second(small);
  const std::vector<BYTE> frameA = first.GenerateBytes();
  const std::vector<BYTE> frameB = second.GenerateBytes();
  ASSERT_GT(frameA.size(), 5242880u);

  TempFolder folder;
  ASSERT_TRUE(StartLive(folder.Path()));
  std::vector<BYTE> stream(frameA);
  stream.insert(stream.end(), frameB.begin(), frameB.end());
  FeedPaced(stream);
  ASSERT_TRUE(WaitForLine("[SCAN] Error: No image saved - less than 5MB in size"));
  m_scanner.Stop();

  auto records = TakeRecords(m_scanner);
  ASSERT_EQ(records.size(), 1u);
  const FILESNODE& f = *records[0];
  const std::string finalPath = folder.File("GV_13_00001000320000100600_75.gl0");
  EXPECT_EQ(f.finalLevel0Path, finalPath);
  EXPECT_EQ(m_log.Count("[SCAN] Attempting end of scan for " + finalPath), 1);
  EXPECT_EQ(m_log.CountPrefix("[SCAN] Capturing new image " + folder.Path() + "/GVS"), 3);
  EXPECT_EQ(m_log.Count("[SCAN] Stopping scan - frame end bit detected"), 2);
  EXPECT_TRUE(m_log.Alarms().empty());

  // The temporary file of the kept frame holds its blocks byte for byte,
  // from its first documentation block on; the small frame's file and the
  // one opened for a next frame that never came are gone.
  const std::string temporary = std::filesystem::path(f.currentLevel0Path).filename().string();
  EXPECT_EQ(temporary.rfind("GVS", 0), 0u);
  EXPECT_EQ(std::filesystem::path(temporary).extension(), ".tmp");
  EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{temporary});
  EXPECT_TRUE(ReadWholeFile(f.currentLevel0Path) == frameA);

  EXPECT_EQ(f.navigation.lastLine, 32);
  EXPECT_EQ(f.imageTime.GetTime(), big.startTime);
  EXPECT_EQ(f.width, 600);
}

// A frame of exactly the given size: idle blocks make up the difference
// before its closing documentation block.
std::vector<BYTE> FrameOfSize(std::size_t size) {
  GvarSynthOptions o;
  o.scans = 4;
  o.sadBlocksPerScan = 0;
  o.block15 = false;
  const std::vector<BYTE> frame = CGvarSynth(o).GenerateBytes();
  const std::size_t closing = 90 + 8040;
  std::vector<BYTE> out(frame.begin(), frame.end() - closing);
  std::size_t pad = size - frame.size();
  const std::size_t blocks = (pad + 39999) / 40000;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t bytes = pad / (blocks - i);
    const std::vector<BYTE> sad = GvarMakeSadBlock(static_cast<int>(bytes - 90));
    out.insert(out.end(), sad.begin(), sad.end());
    pad -= bytes;
  }
  out.insert(out.end(), frame.end() - closing, frame.end());
  return out;
}

class ScanLiveSize : public ScanLive, public ::testing::WithParamInterface<std::size_t> {};

// A level 0 file is kept only above 5 MiB.
TEST_P(ScanLiveSize, Level0FilesOfFiveMebibytesAreNotKept) {
  const std::vector<BYTE> frame = FrameOfSize(GetParam());
  ASSERT_EQ(frame.size(), GetParam());
  TempFolder folder;
  ASSERT_TRUE(StartLive(folder.Path()));
  FeedPaced(frame);
  const bool kept = GetParam() > 5242880;
  ASSERT_TRUE(WaitForLine(kept ? "[SCAN] Attempting end of scan for " : "[SCAN] Error: No image saved - less than 5MB"));
  m_scanner.Stop();
  auto records = TakeRecords(m_scanner);
  ASSERT_EQ(records.size(), kept ? 1u : 0u);
  EXPECT_TRUE(m_log.Alarms().empty());
  if (!kept) {
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
    return;
  }
  EXPECT_EQ(records[0]->finalLevel0Path, folder.File("GV_13_00001000320000100600_75.gl0"));
  EXPECT_TRUE(ReadWholeFile(records[0]->currentLevel0Path) == frame);
}

INSTANTIATE_TEST_SUITE_P(Boundary, ScanLiveSize, ::testing::Values(5242880u, 5242881u));

TEST_F(ScanLive, AFrameWithoutAPlausibleNameIsNotKept) {
  GvarSynthOptions o;
  o.satellite = 7;  // no spacecraft the station knows
  o.scans = 4;
  o.sadBytes = 40000;
  o.minFrameBytes = 5242880;
  TempFolder folder;
  ASSERT_TRUE(StartLive(folder.Path()));
  FeedPaced(CGvarSynth(o).GenerateBytes());
  const std::string error = "Error: No image saved - could not uniquely name (noisy data?)";
  ASSERT_TRUE(WaitForLine("[SCAN] " + error));
  m_scanner.Stop();
  EXPECT_TRUE(TakeRecords(m_scanner).empty());
  EXPECT_EQ(m_log.Alarms(), std::vector<std::string>{error + "."});
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

// Frames above 5 MiB of one spacecraft and format, the first of them
// taking bytes.
GvarSynthOptions BigFrame(std::uint64_t bytes, int firstLine, std::int64_t startTime) {
  GvarSynthOptions o;
  o.scans = 4;
  o.sadBytes = 40000;
  o.minFrameBytes = bytes;
  o.firstLine = firstLine;
  o.startTime = startTime;
  return o;
}

// The level 0 disk fills in the middle of a frame: the write error is
// reported once, the bytes written up to it stay the frame's level 0 file,
// kept as a whole frame of that size is, and the next frame, which fits, is
// recorded whole.
TEST_F(ScanLive, AFrameCutByAFullDiskKeepsWhatWasWrittenAndTheNextFrameIsWhole) {
  const std::vector<BYTE> cut = CGvarSynth(BigFrame(8u << 20, 1, 1357041600)).GenerateBytes();
  const std::vector<BYTE> next = CGvarSynth(BigFrame(5242880, 33, 1357041600 + 1800)).GenerateBytes();
  constexpr rlim_t kRoom = 7u << 20;
  ASSERT_GT(cut.size(), kRoom);
  ASSERT_LT(next.size(), kRoom);
  TempFolder folder;
  const std::string cutName = folder.File("GV_13_00001000320000100600_75.gl0");
  const std::string nextName = folder.File("GV_13_00033000640000100600_75.gl0");
  {
    FullDisk full(kRoom);
    ASSERT_TRUE(StartLive(folder.Path()));
    std::vector<BYTE> stream(cut);
    stream.insert(stream.end(), next.begin(), next.end());
    FeedPaced(stream);
    ASSERT_TRUE(WaitForLine("[SCAN] Attempting end of scan for " + nextName));
    m_scanner.Stop();
  }

  const std::string error = std::string("Error: ") + std::strerror(EFBIG);
  EXPECT_EQ(m_log.Count("[SCAN] " + error), 1);
  EXPECT_EQ(m_log.Alarms(), std::vector<std::string>{error + "."});
  EXPECT_EQ(m_log.After("[SCAN] Level 0 file cut short by a write error: " + std::to_string(kRoom) +
                        " bytes of the frame recorded"),
            "[SCAN] Attempting end of scan for " + cutName);
  for (const std::string& line : m_log.Lines()) EXPECT_FALSE(NamesAnEmptyFile(line)) << line;

  auto records = TakeRecords(m_scanner);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->finalLevel0Path, cutName);
  EXPECT_EQ(records[1]->finalLevel0Path, nextName);
  const std::vector<BYTE> written = ReadWholeFile(records[0]->currentLevel0Path);
  ASSERT_EQ(written.size(), kRoom);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), cut.begin()));
  EXPECT_TRUE(ReadWholeFile(records[1]->currentLevel0Path) == next);
  // Nothing else: no temporary file of the cut frame left behind.
  std::vector<std::string> temporaries;
  for (const auto& r : records) temporaries.push_back(std::filesystem::path(r->currentLevel0Path).filename());
  std::sort(temporaries.begin(), temporaries.end());
  EXPECT_EQ(FilesIn(folder.Path()), temporaries);
}

// Too little was written before the disk filled to keep: the log says why,
// and the file goes as a small frame's does. With no room at all every
// frame is cut at its first block, the one that begins it included, and
// so is the file opened for a next frame that never begins: none leaves a
// file behind.
struct SmallCut {
  rlim_t room;
  int frames;
  int errors;
};

class ScanLiveSmallCut : public ScanLive, public ::testing::WithParamInterface<SmallCut> {};

TEST_P(ScanLiveSmallCut, AFrameCutByAFullDiskBeforeFiveMebibytesIsNotKeptAndTheLogSaysWhy) {
  const SmallCut c = GetParam();
  std::vector<BYTE> stream;
  for (int i = 0; i < c.frames; ++i) {
    const std::vector<BYTE> frame = CGvarSynth(BigFrame(5242880, 1 + 32 * i, 1357041600 + 1800 * i)).GenerateBytes();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const std::vector<BYTE> idle = GvarMakeSadBlock(40000);
  stream.insert(stream.end(), idle.begin(), idle.end());
  const std::string error = std::string("Error: ") + std::strerror(EFBIG);
  TempFolder folder;
  {
    FullDisk full(c.room);
    ASSERT_TRUE(StartLive(folder.Path()));
    FeedPaced(stream);
    // The last frame has ended once the file for the next one is open.
    ASSERT_TRUE(WaitFor(
        [&] {
          return m_log.CountPrefix("[SCAN] Capturing new image ") == c.frames + 1 &&
                 m_log.Count("[SCAN] " + error) == c.errors;
        },
        120000));
    m_scanner.Stop();
  }
  EXPECT_EQ(m_log.Count("[SCAN] " + error), c.errors);
  EXPECT_EQ(m_log.Alarms(), std::vector<std::string>(c.errors, error + "."));
  const std::string cutLine =
      "[SCAN] Level 0 file cut short by a write error: " + std::to_string(c.room) + " bytes of the frame recorded";
  EXPECT_EQ(m_log.Count(cutLine), c.frames);
  EXPECT_EQ(m_log.After(cutLine), "[SCAN] Error: No image saved - less than 5MB in size");
  for (const std::string& line : m_log.Lines()) EXPECT_FALSE(NamesAnEmptyFile(line)) << line;
  EXPECT_TRUE(TakeRecords(m_scanner).empty());
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Room, ScanLiveSmallCut, ::testing::Values(SmallCut{3u << 20, 1, 1}, SmallCut{0, 2, 3}));

// The scan stops with the error on show, logged and mailed.
void ExpectNoRoom(ScanLive& t, const std::string& level0Folder, const std::string& error) {
  ASSERT_TRUE(t.StartLive(level0Folder));
  GvarSynthOptions o;
  o.scans = 2;
  t.FeedPaced(CGvarSynth(o).GenerateBytes());
  ASSERT_TRUE(WaitUntilStopped(t.m_scanner));
  EXPECT_EQ(t.m_log.Count("[SCAN] " + error), 1);
  EXPECT_EQ(t.m_log.Alarms(), std::vector<std::string>{error + "."});
  EXPECT_EQ(t.m_scanner.GetStatusText(), error);
  t.m_scanner.Stop();
  EXPECT_TRUE(TakeRecords(t.m_scanner).empty());
}

TEST_F(ScanLive, TooLittleFreeSpaceStopsTheScan) {
  m_freeSpace = 524288000;
  TempFolder folder;
  ExpectNoRoom(*this, folder.Path(), "Error: Insufficient disk space");
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

TEST_F(ScanLive, ALevel0FileThatCannotBeCreatedStopsTheScan) {
  TempFolder folder;
  ExpectNoRoom(*this, folder.File("missing"), "Error: Could not create temporary level 0 file");
}

}  // namespace
