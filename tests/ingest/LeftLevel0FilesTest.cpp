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
#include "platform/files/TempFiles.h"
#include "platform/registry/Registry.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/Waiting.h"

namespace {

constexpr char kChildTest[] = "LeftLevel0Files.DISABLED_LiveIngestUntilKilled";
constexpr char kFolderVariable[] = "HALVANE_LEFT_LEVEL0_FOLDER";
constexpr char kStreamVariable[] = "HALVANE_LEFT_LEVEL0_STREAM";
constexpr char kBesideChildTest[] = "LeftLevel0Files.DISABLED_LiveIngestBesideAnotherStart";
constexpr char kControlVariable[] = "HALVANE_LEFT_LEVEL0_CONTROL";
constexpr char kFedVariable[] = "HALVANE_LEFT_LEVEL0_FED";

// A frame of 32 lines made past minBytes by idle blocks: its final name is known.
std::vector<BYTE> LeftBigFrame(std::size_t minBytes = 7000000) {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 4;
  o.sadBytes = 40000;
  o.minFrameBytes = minBytes;
  return CGvarSynth(o).GenerateBytes();
}

// Runs one of the children's tests below in a process of its own, with the
// given environment; its output goes to output.
pid_t StartChild(const char* test, const std::vector<std::pair<const char*, std::string>>& environment,
                 const std::string& output) {
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
    freopen(output.c_str(), "w", stdout);
    const std::string filter = std::string("--gtest_filter=") + test;
    execl("/proc/self/exe", "test_ingest", "--gtest_also_run_disabled_tests", filter.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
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
  const pid_t child =
      StartChild(kChildTest, {{kFolderVariable, folder}, {kStreamVariable, streamPath}}, work.File("child.out"));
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
    if (IsTempFileName(name, "GVS")) return name;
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

// A live ingest into folder, as a child process runs it.
struct ChildIngest {
  TestScanner scanner;
  CSynthIngestDevice* box = UseSynthIngestDevice(scanner);
  int token = 0;

  bool Start(const char* folder) {
    SetFreeSpaceProvider([](const std::string&, std::uint64_t* bytes) {
      *bytes = 1ull << 40;
      return true;
    });
    GVAR_SCAN_SETTINGS settings;
    settings.receiverSettings = reinterpret_cast<const CReceiverSettings*>(&token);
    scanner.SetStationSettings(settings);
    return scanner.Start(0, "/dev/gvar-test", folder, "", 0, 0, 0, 1, nullptr, nullptr, nullptr) &&
           box->WaitStarted(20000);
  }
  // Fed at the pace a reader takes it, so that nothing is dropped.
  void Feed(const BYTE* bytes, std::size_t size) {
    constexpr std::size_t kChunk = 100000;
    for (std::size_t position = 0; position < size;) {
      const int reads = box->reads.load();
      const std::size_t n = std::min(kChunk, size - position);
      ASSERT_TRUE(box->Feed(bytes + position, n));
      position += n;
      while (box->reads.load() == reads || scanner.Acquire().GetQueueCount() > 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Waits until the queue is empty and the level 0 file has stopped growing: its size.
  std::uintmax_t Settle(const char* folder) {
    std::uintmax_t size = 0;
    for (int still = 0; still < 50;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::uintmax_t now = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (IsTempFileName(e.path().filename().string(), "GVS")) now = e.file_size();
      still = now == size && now > 0 && scanner.Acquire().GetQueueCount() == 0 ? still + 1 : 0;
      size = now;
    }
    return size;
  }
};

// The child's part (run only by RecordLiveUntilKilled).
TEST(LeftLevel0Files, DISABLED_LiveIngestUntilKilled) {
  const char* folder = getenv(kFolderVariable);
  const char* streamPath = getenv(kStreamVariable);
  if (!folder || !streamPath) GTEST_SKIP() << "run by the crash tests only";
  const std::vector<BYTE> stream = ReadWholeFile(streamPath);
  ChildIngest ingest;
  ASSERT_TRUE(ingest.Start(folder));
  ingest.Feed(stream.data(), stream.size());
  std::ofstream(std::string(folder) + "/recorded") << ingest.Settle(folder);
  for (;;) pause();
}

// The child's part of RecordBesideAnotherStart: the first bytes of a frame,
// a pause while another start runs, the rest of the frame and its end, a
// second pause, and then the frame's final name, as post-processing gives it.
TEST(LeftLevel0Files, DISABLED_LiveIngestBesideAnotherStart) {
  const char* folder = getenv(kFolderVariable);
  const char* streamPath = getenv(kStreamVariable);
  const char* control = getenv(kControlVariable);
  const char* fed = getenv(kFedVariable);
  if (!folder || !streamPath || !control || !fed) GTEST_SKIP() << "run by the tests of two copies only";
  const std::string step = std::string(control) + "/";
  std::vector<BYTE> stream = ReadWholeFile(streamPath);
  const std::size_t first = std::stoul(fed);
  ChildIngest ingest;
  ASSERT_TRUE(ingest.Start(folder));
  ingest.Feed(stream.data(), first);
  std::ofstream(step + "recorded") << ingest.Settle(folder);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(step + "go"); }, 120000));

  stream.insert(stream.end(), 50000, 0);  // the frame's end is seen with the next read
  ingest.Feed(stream.data() + first, stream.size() - first);
  FILESNODE* record = nullptr;
  ASSERT_TRUE(WaitFor([&] { return ingest.scanner.GetFinishedImage(&record); }, 60000));
  std::unique_ptr<FILESNODE> taken(record);
  std::ofstream(step + "ended") << taken->currentLevel0Path;
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(step + "go again"); }, 120000));

  ingest.scanner.Stop();
  CGvarmacros processor;
  processor.RenameLevel0File(taken.get());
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
  // Temporary level 0 names as the program makes them.
  const auto made = [&](const std::vector<BYTE>& bytes) {
    std::string path;
    EXPECT_EQ(CreateTempFile(dir, "GVS", &path), ERROR_SUCCESS);
    WriteLeftFile(path, bytes);
    return std::filesystem::path(path).filename().string();
  };
  const std::vector<BYTE> frame = LeftBigFrame();
  const std::string stored = made(frame);  // its name was stored
  const std::string crashed = made(frame);  // left by a crash; its name is taken
  WriteLeftFile(dir + "/" + kBigFrameName, {1, 2, 3});
  std::vector<BYTE> noise(6000000);
  std::mt19937 random(42);
  for (BYTE& b : noise) b = static_cast<BYTE>(random());
  const std::string noisy = made(noise);
  const std::string unnamed = "GV_unnamed_" + noisy.substr(0, noisy.size() - 4) + ".gl0";
  WriteLeftFile(elsewhere.File("big"), frame);
  const std::string link = made({});
  std::filesystem::remove(dir + "/" + link);
  std::filesystem::create_symlink(elsewhere.File("big"), dir + "/" + link);
  WriteLeftFile(dir + "/GVSnotmine.tmp", frame);
  WriteLeftFile(dir + "/notes.tmp", {'n'});

  LeftFilesStart start;
  ASSERT_TRUE(start.names.Add(dir + "/" + stored, dir + "/GV_13_stored.gl0"));
  start.Run(dir);
  std::vector<std::string> expected = {link,          "GVSnotmine.tmp",     "GV_13_00001000320000100600_75 (2).gl0",
                                       kBigFrameName, "GV_13_stored.gl0", unnamed,
                                       "notes.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LeftFolderNames(dir), expected);
  EXPECT_EQ(ReadWholeFile(dir + "/" + kBigFrameName), (std::vector<BYTE>{1, 2, 3}));
  EXPECT_TRUE(ReadWholeFile(dir + "/" + unnamed) == noise);
  EXPECT_TRUE(ReadWholeFile(elsewhere.File("big")) == frame);
  // The files a crash left are taken in the order of their names.
  std::vector<std::pair<std::string, std::string>> left = {
      {crashed, "[MACR] L0 temp file " + dir + "/" + crashed + " left by an earlier run renamed to " + dir +
                    "/GV_13_00001000320000100600_75 (2).gl0, as " + dir + "/" + kBigFrameName + " is taken"},
      {noisy, "[MACR] L0 temp file " + dir + "/" + noisy + " left by an earlier run renamed to " + dir + "/" +
                  unnamed + " (its blocks give no name)"}};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(start.log.Lines(),
            (std::vector<std::string>{"[MACR] L0 temp file " + dir + "/" + stored + " finally renamed to " + dir +
                                          "/GV_13_stored.gl0",
                                      left[0].second, left[1].second}));
  RegistryReopenStore();
}

// Two copies of the program share a level 0 folder. The second starts while
// the first records a frame (at 2 MB, which a stop would not keep, and at
// 6 MB of a 9 MB frame), and again once the frame has ended and waits for its
// final name: neither start takes the first copy's file, and the frame comes
// out whole under its name.
TEST(LeftLevel0Files, AStartBesideAnotherCopyLeavesTheFrameItRecords) {
  const std::vector<BYTE> frame = LeftBigFrame(9000000);
  ASSERT_GT(frame.size(), 9000000u);
  for (const std::size_t fed : {std::size_t(2000000), std::size_t(6000000)}) {
    SCOPED_TRACE(fed);
    TempFolder config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    RegistryReopenStore();
    TempFolder folder, work;
    const std::string dir = folder.Path();
    const std::string streamPath = work.File("stream");
    WriteLeftFile(streamPath, frame);
    const pid_t child = StartChild(kBesideChildTest,
                                   {{kFolderVariable, dir},
                                    {kStreamVariable, streamPath},
                                    {kControlVariable, work.Path()},
                                    {kFedVariable, std::to_string(fed)}},
                                   work.File("child.out"));
    ASSERT_GT(child, 0);
    const auto childEnded = [&] {
      int status = 0;
      return waitpid(child, &status, WNOHANG) == child;
    };
    const auto stepDone = [&](const char* step) {
      return WaitFor([&] { return std::filesystem::exists(work.File(step)) || childEnded(); }, 120000) &&
             std::filesystem::exists(work.File(step));
    };

    bool recorded = stepDone("recorded");
    EXPECT_TRUE(recorded) << "the child ended before its frame was recorded";
    std::vector<std::string> recording;
    if (recorded) {
      recording = LeftFolderNames(dir);
      ASSERT_EQ(recording.size(), 1u);
      EXPECT_TRUE(IsTempFileName(recording[0], "GVS"));
      LeftFilesStart start;
      start.Run(dir);
      EXPECT_EQ(LeftFolderNames(dir), recording) << "while the frame is recorded";
      EXPECT_EQ(start.log.Lines(), std::vector<std::string>{});
      std::ofstream(work.File("go")) << "";
    }

    if (recorded && stepDone("ended")) {
      std::ifstream in(work.File("ended"));
      std::string temporary;
      std::getline(in, temporary);
      EXPECT_EQ(temporary, folder.File(recording[0]));
      {
        LeftFilesStart start;
        start.Run(dir);
        const std::vector<std::string> now = LeftFolderNames(dir);
        EXPECT_EQ(std::count(now.begin(), now.end(), recording[0]), 1) << "while the frame waits for its name";
        EXPECT_EQ(start.log.Lines(), std::vector<std::string>{});
      }
      // Nor does a final name stored for that very file (by an earlier run
      // of the second copy, whose file of the same name went).
      LeftFilesStart start;
      ASSERT_TRUE(start.names.Add(temporary, folder.File(kBigFrameName)));
      start.Run(dir);
      const std::vector<std::string> now = LeftFolderNames(dir);
      EXPECT_EQ(std::count(now.begin(), now.end(), recording[0]), 1) << "while the frame waits for its name";
      EXPECT_EQ(start.log.Lines(), std::vector<std::string>{"[MACR] L0 temp file " + temporary +
                                                            " keeps its name until it can be renamed to " +
                                                            folder.File(kBigFrameName) + " (another process holds it)"});
      EXPECT_EQ(start.names.List().size(), 1u);
      std::ofstream(work.File("go again")) << "";
    } else {
      ADD_FAILURE() << "the child's frame did not end";
      kill(child, SIGKILL);
    }

    int status = 0;
    waitpid(child, &status, 0);
    const std::vector<BYTE> output = ReadWholeFile(work.File("child.out"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(output.begin(), output.end());
    EXPECT_EQ(LeftFolderNames(dir), std::vector<std::string>{kBigFrameName});
    EXPECT_TRUE(ReadWholeFile(folder.File(kBigFrameName)) == frame);
    RegistryReopenStore();
  }
}
