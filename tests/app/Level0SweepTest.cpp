// The sweep of old level 0 files and stale temporary files, checked against
// find's own reading of the files' times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/Level0Sweep.h"
#include "tests/platform/TempFolder.h"

namespace {

// The time is set after the file is closed, as writing would move it again. Missing parent folders
// are created, so nested names can be given directly.
void Touch(const std::string& path, std::int64_t seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fclose(f);
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The lines come back sorted, which the binary search below needs and which lets lists be compared
// whatever order the folder is read in. A command that cannot be started gives an empty list.
std::vector<std::string> RunCommand(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, p)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(p);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Paths are relative to the folder, without the leading "./", so they compare directly with the
// names the tests wrote.
std::vector<std::string> FilesUnder(const std::string& folder) {
  return RunCommand("cd '" + folder + "' && find . -type f | sed 's|^\\./||'");
}

// Ages lie on both sides of the limit and on it. A file is old only when written before the limit:
// one second earlier goes, the exact second stays.
TEST(Level0Sweep, DeletesExactlyTheMatchingFilesThatFindSeesAsOlder) {
  TempFolder folder;
  const std::string root = folder.path();
  const std::int64_t limit = 1700000000;
  struct File {
    const char* name;
    std::int64_t age;  // seconds before the limit; negative is after it
  } files[] = {
      {"GV_13_old.gl0", 86400},       {"GV_13_old.qvd", 1},        {"gv_13_lower.GL0", 3600},
      {"GV_13_new.gl0", -1},          {"GV_13_limit.gl0", 0},      {"GV_nodot", 10},
      {"other.gl0", 86400},           {"GVSstale.tmp", 86400},     {"Weekly/3 Wednesday/GV_13_a.gl0", 7200},
      {"Weekly/4 Thursday/GV_13_b.gl0", -7200}, {"Monthly/12/GV_13_c.qvd", 5},
  };
  for (const File& f : files) ASSERT_NO_FATAL_FAILURE(Touch(root + "/" + f.name, limit - f.age));

  // find: names starting "GV_" (any case) last written before the limit.
  const std::vector<std::string> older = RunCommand("cd '" + root + "' && find . -type f -iname 'GV_*' ! -newermt '@" +
                                             std::to_string(limit - 1) + "' | sed 's|^\\./||'");
  // In whole seconds, "not newer than limit - 1" is the same as "before limit". What find does not
  // name must survive, and this list is taken before the sweep changes the folder.
  std::vector<std::string> expectedLeft;
  for (const std::string& f : FilesUnder(root))
    if (!std::binary_search(older.begin(), older.end(), f)) expectedLeft.push_back(f);
  // The six include GV_nodot and the lower-case name, so "GV_*.*" has to match names without a dot
  // and disregard case.
  ASSERT_EQ(older.size(), 6u);

  const SweepResult result = SweepFiles(root, "GV_*.*", limit, true, {});
  EXPECT_EQ(result.deleted, 6);
  EXPECT_EQ(FilesUnder(root), expectedLeft);
  // Emptied archive folders go; the level 0 folder itself stays.
  EXPECT_FALSE(std::filesystem::exists(root + "/Weekly/3 Wednesday"));
  // Monthly held only the folder 12, so a parent that becomes empty through the removal of its
  // subfolder goes as well.
  EXPECT_FALSE(std::filesystem::exists(root + "/Monthly"));
  EXPECT_TRUE(std::filesystem::exists(root + "/Weekly/4 Thursday"));
}

TEST(Level0Sweep, KeepsTheNamedFilesAndStaysInItsFolderWhenAsked) {
  TempFolder folder;
  const std::string root = folder.path();
  for (const char* name : {"GVSqueued.tmp", "GVSstale.tmp", "sub/GVSdeep.tmp"}) Touch(root + "/" + name, 1000);
  // The file to keep is spelt with "//./", so paths must be brought to one form before comparing.
  // With subfolders off, sub/GVSdeep.tmp is neither deleted nor counted as kept.
  const SweepResult result = SweepFiles(root, "*.tmp", 2000, false, {root + "//./GVSqueued.tmp"});
  EXPECT_EQ(result.deleted, 1);
  EXPECT_EQ(result.kept, 1);
  EXPECT_EQ(FilesUnder(root), (std::vector<std::string>{"GVSqueued.tmp", "sub/GVSdeep.tmp"}));
}

// A temporary file that another process holds (a frame another copy of the
// program records or has yet to name) stays, even where the sweep's owner
// takes it for its own.
TEST(Level0Sweep, LeavesAFileAnotherProcessHolds) {
  TempFolder folder;
  const std::string root = folder.path();
  for (const char* name : {"held.tmp", "stale.tmp"}) Touch(root + "/" + name, 1000);
  // One pipe tells the parent that the lock is held, the other keeps the child alive until the
  // parent closes its end.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // If the child kept its own copy of this write end, its read would never see the end of the
    // pipe and the parent would wait for ever.
    close(done[1]);
    const int fd = open((root + "/held.tmp").c_str(), O_RDONLY);
    char c = flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
    // The child blocks in this read and so holds the lock. It leaves by _exit, which skips the
    // exit handlers and buffers inherited from the test process.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  close(done[0]);
  char held = 0;
  // This read waits for the child's answer, so the sweep cannot run before the lock is taken.
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  // The last argument claims each file as the caller's own, so the lock alone can save held.tmp.
  const SweepResult result = SweepFiles(root, "*.tmp", 2000, false, {}, {}, [](const std::string&) { return true; });
  // Closing the pipe lets the child end and drop its lock, so it must come after the sweep.
  close(done[1]);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  EXPECT_EQ(result.deleted, 1);
  EXPECT_EQ(FilesUnder(root), std::vector<std::string>{"held.tmp"});
}

TEST(Level0Sweep, DoesNotFollowLinksOutOfTheFolder) {
  TempFolder outside, folder;
  // The file matches the pattern and is older than the limit of 2000, so a sweep that went through
  // the link would delete it.
  Touch(outside.path() + "/GV_13_elsewhere.gl0", 1000);
  std::filesystem::create_directory_symlink(outside.path(), folder.path() + "/link");
  SweepFiles(folder.path(), "GV_*.*", 2000, true, {});
  EXPECT_TRUE(std::filesystem::exists(outside.path() + "/GV_13_elsewhere.gl0"));
}

// The rolling archive's copies are judged by the time their dates stand
// for, below the folder however it is spelt.
TEST(Level0Sweep, FilesBelowASubtreeAreJudgedByTheTimeTheirDatesStandFor) {
  TempFolder folder;
  const std::string root = folder.path();
  for (const char* name : {"GV_13_a.gl0", "Weekly/1 Monday/GV_13_b.gl0", "Weekly/1 Monday/deep/GV_13_c.gl0",
                           "Monthly/Day 31/GV_13_d.gl0"})
    ASSERT_NO_FATAL_FAILURE(Touch(root + "/" + name, 1500));
  // All files date from 1500, before the limit of 2000. Below Weekly the function makes that 2500,
  // so both files there stay, even in the deeper folder; the top one and the one in Monthly are
  // judged by 1500 and go.
  const SweepResult result = SweepFiles(root + "/", "GV_*.*", 2000, true, {}, {{root + "//./Weekly/", [](std::int64_t modified) { return modified + 1000; }}});
  EXPECT_EQ(result.deleted, 2);
  EXPECT_EQ(FilesUnder(root), (std::vector<std::string>{"Weekly/1 Monday/GV_13_b.gl0",
                                                        "Weekly/1 Monday/deep/GV_13_c.gl0"}));
}

// A folder that does not exist counts as nothing to do and not as a failure; an empty path deletes
// nothing either.
TEST(Level0Sweep, MissingFolderDeletesNothing) {
  const SweepResult result = SweepFiles("/nonexistent/level0", "GV_*.*", 2000, true, {});
  EXPECT_EQ(result.deleted + result.failed, 0);
  EXPECT_EQ(SweepFiles("", "*.tmp", 2000, false, {}).deleted, 0);
}

}  // namespace
