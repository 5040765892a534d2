// Temporary level 0 files that an earlier run left behind: a live ingest in a
// child process is killed in the middle of a frame, and the next start gives
// the frame the name its blocks give it, or deletes it when a stop would not
// have kept it either. Nothing that is not the program's own is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ingest/Gvarmacros.h"
#include "ingest/PendingLevel0Names.h"
#include "platform/files/FreeSpace.h"
#include "platform/registry/Registry.h"
#include "tests/ingest/ScanTestSupport.h"

namespace {

constexpr char kChildTest[] = "LeftLevel0Files.DISABLED_LiveIngestUntilKilled";
constexpr char kFolderVariable[] = "HALVANE_LEFT_LEVEL0_FOLDER";
constexpr char kStreamVariable[] = "HALVANE_LEFT_LEVEL0_STREAM";

// A frame of 32 lines made past 7 MB by idle blocks: its final name is known.
std::vector<BYTE> LeftBigFrame() {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 4;
  o.sadBytes = 40000;
  o.minFrameBytes = 7000000;
  return CGvarSynth(o).GenerateBytes();
}
constexpr char kBigFrameName[] = "GV_13_00001000320000100600_75.gl0";

std::vector<std::string> LeftFolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteLeftFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the child: a live ingest into folder of the given bytes of a stream.
// Once the temporary level 0 file holds what the ingest took, the child is
// killed as a crash or power cut would end it. The temporary file's name.
std::string RecordLiveUntilKilled(const std::string& folder, const std::vector<BYTE>& stream, std::size_t bytes) {
  TempFolder work;
  const std::string streamPath = work.File("stream");
  WriteLeftFile(streamPath, std::vector<BYTE>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(bytes)));
  const pid_t child = fork();
  if (child == 0) {
    setenv(kFolderVariable, folder.c_str(), 1);
    setenv(kStreamVariable, streamPath.c_str(), 1);
    const std::string output = work.File("child.out");
    freopen(output.c_str(), "w", stdout);
    const std::string filter = std::string("--gtest_filter=") + kChildTest;
    execl("/proc/self/exe", "test_ingest", "--gtest_also_run_disabled_tests", filter.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(folder + "/recorded") && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      ADD_FAILURE() << "the child ended by itself";
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::filesystem::remove(folder + "/recorded");
  for (const std::string& name : LeftFolderNames(folder))
    if (name.rfind("GVS", 0) == 0) return name;
  ADD_FAILURE() << "no temporary level 0 file";
  return "";
}

struct LeftFilesStart {
  LogCapture log;
  CGvarmacros processor;
  CPendingLevel0Names names;
  LeftFilesStart() {
    processor.SetLogSink(log.Sink());
    processor.SetAlarmSink(log.AlarmSink());
    processor.SetPendingLevel0Names(&names);
  }
  void Run(const std::string& folder) {
    processor.RenamePendingLevel0Files(folder);
    processor.NameLeftLevel0Files(folder);
  }
};

}  // namespace

// The child's part (run only by RecordLiveUntilKilled).
TEST(LeftLevel0Files, DISABLED_LiveIngestUntilKilled) {
  const char* folder = getenv(kFolderVariable);
  const char* streamPath = getenv(kStreamVariable);
  if (!folder || !streamPath) GTEST_SKIP() << "run by the crash tests only";
  const std::vector<BYTE> stream = ReadWholeFile(streamPath);
  TestScanner scanner;
  CSynthIngestDevice* box = UseSynthIngestDevice(scanner);
  SetFreeSpaceProvider([](const std::string&, std::uint64_t* bytes) {
    *bytes = 1ull << 40;
    return true;
  });
  int token = 0;
  GVAR_SCAN_SETTINGS settings;
  settings.receiverSettings = reinterpret_cast<const CReceiverSettings*>(&token);
  scanner.SetStationSettings(settings);
  ASSERT_TRUE(scanner.Start(0, "/dev/gvar-test", folder, "", 0, 0, 0, 1, nullptr, nullptr, nullptr));
  ASSERT_TRUE(box->WaitStarted(20000));
  // Fed at the pace a reader takes it, so that nothing is dropped.
  constexpr std::size_t kChunk = 100000;
  for (std::size_t position = 0; position < stream.size();) {
    const int reads = box->reads.load();
    const std::size_t n = std::min(kChunk, stream.size() - position);
    ASSERT_TRUE(box->Feed(stream.data() + position, n));
    position += n;
    while (box->reads.load() == reads || scanner.Acquire().GetQueueCount() > 40)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Settled: the queue is empty and the file has stopped growing.
  std::uintmax_t size = 0;
  for (int still = 0; still < 50;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::uintmax_t now = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind("GVS", 0) == 0) now = e.file_size();
    still = now == size && now > 0 && scanner.Acquire().GetQueueCount() == 0 ? still + 1 : 0;
    size = now;
  }
  std::ofstream(std::string(folder) + "/recorded") << size;
  for (;;) pause();
}

TEST(LeftLevel0Files, AFrameCutByACrashGetsItsNameAtTheNextStartAndASmallerOneGoes) {
  const std::vector<BYTE> frame = LeftBigFrame();
  ASSERT_GT(frame.size(), 7000000u);
  struct Case {
    const char* what;
    std::size_t fed;
    bool kept;
  } cases[] = {{"more than a stop keeps", 6000000, true}, {"less than a stop keeps", 3000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string temporary = RecordLiveUntilKilled(folder.Path(), frame, c.fed);
    ASSERT_FALSE(temporary.empty());
    const std::vector<BYTE> recorded = ReadWholeFile(folder.File(temporary));
    EXPECT_EQ(CGvarscan::IsKeptLevel0Size(static_cast<std::int64_t>(recorded.size())), c.kept);
    ASSERT_TRUE(std::equal(recorded.begin(), recorded.end(), frame.begin()));

    LeftFilesStart start;
    start.Run(folder.Path());
    if (c.kept) {
      EXPECT_EQ(LeftFolderNames(folder.Path()), std::vector<std::string>{kBigFrameName});
      EXPECT_TRUE(ReadWholeFile(folder.File(kBigFrameName)) == recorded);
      EXPECT_EQ(start.log.Lines(), (std::vector<std::string>{"[MACR] L0 temp file " + folder.File(temporary) +
                                                             " left by an earlier run renamed to " +
                                                             folder.File(kBigFrameName)}));
    } else {
      EXPECT_TRUE(LeftFolderNames(folder.Path()).empty());
      EXPECT_EQ(start.log.Lines(), (std::vector<std::string>{"[MACR] Deleted L0 temp file " + folder.File(temporary) +
                                                             " left by an earlier run - less than 5MB in size"}));
    }
    EXPECT_TRUE(start.log.Alarms().empty());
  }
}

// Beside the frames that a crash left: a frame whose final name was stored
// keeps that name, a taken name gives way to a numbered one, blocks that give
// no name still keep the frame, and other programs' files stay as they are.
TEST(LeftLevel0Files, StoredNamesComeFirstAndNothingElseIsTouched) {
  TempFolder config, folder, elsewhere;
  ScopedEnv env("XDG_CONFIG_HOME", config.path());
  RegistryReopenStore();
  const std::string dir = folder.Path();
  const std::vector<BYTE> frame = LeftBigFrame();
  WriteLeftFile(dir + "/GVS1.tmp", frame);  // its name was stored
  WriteLeftFile(dir + "/GVS2.tmp", frame);  // left by a crash; its name is taken
  WriteLeftFile(dir + "/" + kBigFrameName, {1, 2, 3});
  std::vector<BYTE> noise(6000000);
  std::mt19937 random(42);
  for (BYTE& b : noise) b = static_cast<BYTE>(random());
  WriteLeftFile(dir + "/GVS3.tmp", noise);
  WriteLeftFile(elsewhere.File("big"), frame);
  std::filesystem::create_symlink(elsewhere.File("big"), dir + "/GVS4.tmp");
  WriteLeftFile(dir + "/GVSnotmine.tmp", frame);
  WriteLeftFile(dir + "/notes.tmp", {'n'});

  LeftFilesStart start;
  ASSERT_TRUE(start.names.Add(dir + "/GVS1.tmp", dir + "/GV_13_stored.gl0"));
  start.Run(dir);
  EXPECT_EQ(LeftFolderNames(dir), (std::vector<std::string>{"GVS4.tmp", "GVSnotmine.tmp", std::string("GV_13_00001000320000100600_75 (2).gl0"),
                                                    kBigFrameName, "GV_13_stored.gl0", "GV_unnamed_GVS3.gl0",
                                                    "notes.tmp"}));
  EXPECT_EQ(ReadWholeFile(dir + "/" + kBigFrameName), (std::vector<BYTE>{1, 2, 3}));
  EXPECT_TRUE(ReadWholeFile(dir + "/GV_unnamed_GVS3.gl0") == noise);
  EXPECT_TRUE(ReadWholeFile(elsewhere.File("big")) == frame);
  EXPECT_EQ(start.log.Lines(),
            (std::vector<std::string>{
                "[MACR] L0 temp file " + dir + "/GVS1.tmp finally renamed to " + dir + "/GV_13_stored.gl0",
                "[MACR] L0 temp file " + dir + "/GVS2.tmp left by an earlier run renamed to " + dir +
                    "/GV_13_00001000320000100600_75 (2).gl0, as " + dir + "/" + kBigFrameName + " is taken",
                "[MACR] L0 temp file " + dir + "/GVS3.tmp left by an earlier run renamed to " + dir +
                    "/GV_unnamed_GVS3.gl0 (its blocks give no name)"}));
  RegistryReopenStore();
}
