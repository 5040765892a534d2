#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "platform/files/FileHolds.h"
#include "platform/files/FileSearch.h"
#include "platform/files/FreeSpace.h"
#include "platform/files/SafeSave.h"
#include "platform/files/SharedFile.h"
#include "platform/files/TempFiles.h"
#include "tests/platform/TempFolder.h"

namespace {

void touch(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

TEST(TempFiles, PrefixedUniqueAndCreated) {
  TempFolder dir;
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string path;
    ASSERT_EQ(CreateTempFile(dir.path(), "GVS", &path), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::string name = std::filesystem::path(path).filename();
    EXPECT_TRUE(MatchWildcard("GVS*.tmp", name)) << name;
    EXPECT_TRUE(IsTempFileName(name, "GVS")) << name;
    EXPECT_FALSE(IsTempFileName(name, "GVM")) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 200u);
  std::string path = "unchanged";
  EXPECT_EQ(CreateTempFile(dir / "missing", "GVM", &path), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(CreateTempFile(dir.path(), "GVM", nullptr), ERROR_INVALID_PARAMETER);
}

// The program's names carry its mark, whose check value ties it to the rest
// of the name: a change of any one character, another prefix or ending, or
// the earlier builds' unmarked form is not one of them. Names users and other
// programs give their files are none either.
TEST(TempFiles, NamesOfTheProgramsOwnForm) {
  for (const std::string prefix : {"GVS", "GVM", "Doc.qvd."})
    for (const unsigned number : {0u, 0x1A2Bu, 0xFFFFFFFFu}) {
      const std::string name = TempFileName(prefix, number);
      EXPECT_TRUE(IsTempFileName(name, prefix)) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
      EXPECT_FALSE(IsTempFileName(name, prefix, ".old.tmp")) << name;
      EXPECT_FALSE(IsTempFileName(name, prefix == "GVS" ? "GVM" : "GVS")) << name;
      for (std::size_t i = 0; i < name.size(); ++i) {
        std::string changed = name;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        std::string stem;
        EXPECT_FALSE(StemOfTempFileName(changed, ".tmp", &stem) && stem == prefix) << changed;
      }
    }
  EXPECT_TRUE(IsTempFileName(TempFileName("Doc.qvd.", 7, ".old.tmp"), "Doc.qvd.", ".old.tmp"));
  EXPECT_NE(NewTempFileName("GVS"), NewTempFileName("GVS"));

  for (const char* name : {"GVS0.tmp", "GVS1A2B3C4D.tmp", "GVSFFFFFFFF.tmp"}) {
    EXPECT_FALSE(IsTempFileName(name, "GVS")) << name;
    EXPECT_TRUE(IsEarlierTempFileName(name, "GVS")) << name;
  }
  for (const char* name : {"GVS.tmp", "GVS1a2b.tmp", "GVS123456789.tmp", "GVSleft.tmp", "gvs12.tmp", "GVS12.TMP",
                           "GVS12.tmp.gl0", "xGVS12.tmp", "GVS 12.tmp", "GVM12.tmp"}) {
    EXPECT_FALSE(IsTempFileName(name, "GVS")) << name;
    EXPECT_FALSE(IsEarlierTempFileName(name, "GVS")) << name;
  }
  for (const char* name : {"report.2024.tmp", "notes.1.tmp", "draft.FFFFFFFF.tmp", "backup.20241231.tmp",
                           "settings.json.48213.tmp", ".hidden.1.tmp", "with space.2.tmp", "GVShv0000000100000000.tmp",
                           "x.hv0000000100000000.tmp"}) {
    std::string stem;
    EXPECT_FALSE(StemOfTempFileName(name, ".tmp", &stem)) << name;
  }
}

// Only a file this process made, still where and what it was, counts as one
// of this run's: not another's of the same form, a link to one, or one that
// has taken another name.
TEST(TempFiles, ThisRunsFilesAreKnownWhateverSpellingLeadsToThem) {
  TempFolder dir;
  std::string made, renamed;
  ASSERT_EQ(CreateTempFile(dir.path(), "GVS", &made), ERROR_SUCCESS);
  ASSERT_EQ(CreateTempFile(dir.path(), "GVM", &renamed), ERROR_SUCCESS);
  EXPECT_TRUE(IsTempFileOfThisRun(made));
  const std::string name = std::filesystem::path(made).filename();
  EXPECT_TRUE(IsTempFileOfThisRun(dir.path() + "//./" + name));
  touch(dir / "GVS1A2B.tmp");
  EXPECT_FALSE(IsTempFileOfThisRun(dir / "GVS1A2B.tmp"));
  std::filesystem::create_symlink(made, dir / "GVS3C4D.tmp");
  EXPECT_FALSE(IsTempFileOfThisRun(dir / "GVS3C4D.tmp"));
  std::filesystem::rename(renamed, dir / "GV_13_frame.gl0");
  EXPECT_FALSE(IsTempFileOfThisRun(dir / "GV_13_frame.gl0"));
  EXPECT_FALSE(IsTempFileOfThisRun(renamed));
  EXPECT_FALSE(IsTempFileOfThisRun(dir / "missing"));
}

// Another process holds the file while the parent asks; it lets go when the
// parent closes the pipe.
class HoldingProcess {
 public:
  HoldingProcess(const std::string& path, void (*hold)(const std::string& path)) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      hold(path);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(done[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c;
    m_ready = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    m_done = done[1];
  }
  ~HoldingProcess() {
    ::close(m_done);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool Ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  int m_done = -1;
  bool m_ready = false;
};

int openForHolding(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }

// Each way another program may hold a file keeps it from being taken as a
// left-over; a file nobody holds is taken, and held against this program's
// writers until let go.
TEST(FileHolds, AFileAnyoneHoldsIsNeverTakenAsUnused) {
  TempFolder dir;
  const std::string path = dir.path() + "/left.tmp";
  touch(path, "left");
  const struct {
    const char* how;
    void (*hold)(const std::string&);
  } holds[] = {
      {"flock", [](const std::string& p) { ::flock(openForHolding(p, O_RDONLY), LOCK_SH); }},
      {"lockf", [](const std::string& p) { ::lockf(openForHolding(p, O_RDWR), F_LOCK, 0); }},
      {"a read lock on one byte",
       [](const std::string& p) {
         struct flock lock {};
         lock.l_type = F_RDLCK;
         lock.l_start = 3;
         lock.l_len = 1;
         ::fcntl(openForHolding(p, O_RDONLY), F_SETLK, &lock);
       }},
      {"an open file description lock",
       [](const std::string& p) {
         struct flock lock {};
         lock.l_type = F_WRLCK;
         ::fcntl(openForHolding(p, O_RDWR), F_OFD_SETLK, &lock);
       }},
      {"open for writing", [](const std::string& p) { openForHolding(p, O_WRONLY); }},
      {"open for appending", [](const std::string& p) { openForHolding(p, O_WRONLY | O_APPEND); }},
  };
  for (const auto& h : holds) {
    HoldingProcess other(path, h.hold);
    ASSERT_TRUE(other.Ready()) << h.how;
    const int fd = OpenUnheldFile(path);
    EXPECT_EQ(fd, -1) << h.how;
    if (fd >= 0) ::close(fd);
  }
  // This process's own writer holds it too.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(OpenUnheldFile(path), -1);
  ::close(writer);

  HoldingProcess reader(path, [](const std::string& p) { openForHolding(p, O_RDONLY); });
  const int fd = OpenUnheldFile(path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PathStillNames(path, fd));
  const int ours = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(ours, LOCK_EX | LOCK_NB), 0) << "taken files are held against this program's writers";
  ::close(ours);
  ::close(fd);

  std::filesystem::create_symlink(path, dir.path() + "/link.tmp");
  std::filesystem::create_directory(dir.path() + "/folder.tmp");
  EXPECT_EQ(OpenUnheldFile(dir.path() + "/link.tmp"), -1);
  EXPECT_EQ(OpenUnheldFile(dir.path() + "/folder.tmp"), -1);
  EXPECT_EQ(OpenUnheldFile(dir.path() + "/missing.tmp"), -1);
  if (::geteuid() == 0) {
    touch(dir.path() + "/stranger.tmp");
    ASSERT_EQ(::chown((dir.path() + "/stranger.tmp").c_str(), 65534, 65534), 0);
    EXPECT_EQ(OpenUnheldFile(dir.path() + "/stranger.tmp"), -1);
  }
}

TEST(SafeSave, ReplacesWholeFilesAndKeepsTheirPermissions) {
  TempFolder dir;
  const mode_t oldMask = umask(022);
  const std::string path = dir / "station.set";
  ASSERT_TRUE(SaveFileSafely(path, "first", 5));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0644));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(SaveFileSafely(path, "second", 6));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "second");
  umask(oldMask);

  // A target that cannot be replaced leaves it, and no temporary file, behind.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(SaveFileSafely(dir / "folder", "x", 1));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_FALSE(SaveFileSafely(dir / "missing/x.set", "x", 1));
  EXPECT_FALSE(SaveFileSafely(dir / "trailing/", "x", 1));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "station.set"}));
}

TEST(SafeSave, RemovesTemporariesOfADeadSaveButNotOfALiveOne) {
  TempFolder dir;
  const std::string path = dir / "station.set";
  // What a save killed mid-write leaves; one still being written holds its lock.
  const std::string dead = TempFileName("station.set.", 0x1A2B), live = TempFileName("station.set.", 0x3C4D),
                    other = TempFileName("other.set.", 0x5E6F);
  touch(dir / dead, "half");
  touch(dir / live, "being written");
  touch(dir / other, "another target's");
  touch(dir / "station.set.notours.tmp", "not a temporary name");
  touch(dir / "station.set.7A8B.tmp", "an earlier build's, or a user's");
  int held = open((dir / live).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // flock locks belong to the open file description: a second one of this
  // process is refused as another process would be.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(SaveFileSafely(path, "whole", 5));
  close(held);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {other, "station.set", live, "station.set.7A8B.tmp", "station.set.notours.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Files that belong together are put in place together: when one of them
// cannot be, those already renamed get their old contents back, a file that
// was new goes, and no temporary or backup file is left.
TEST(SafeSave, ASetIsPutInPlaceWholeOrNotAtAll) {
  TempFolder dir;
  touch(dir / "a.set", "old a");
  touch(dir / "d.set", "old d");
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    CSafeFileSet set;
    for (const char* name : {"a.set", "b.set", "c.set", "d.set"}) {
      std::unique_ptr<CSafeFile> file = StageFileSafely(dir / name, "new", 3);
      ASSERT_NE(file, nullptr);
      set.Add(std::move(file));
    }
    // Something takes c's place after it was written.
    std::filesystem::create_directories(dir / "c.set/in the way");
    EXPECT_FALSE(set.Commit());
    EXPECT_EQ(set.FailedPath(), dir / "c.set");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.set", "c.set", "d.set"}));
  EXPECT_EQ(read("a.set"), "old a");
  EXPECT_EQ(read("d.set"), "old d");

  std::filesystem::remove_all(dir / "c.set");
  CSafeFileSet set;
  for (const char* name : {"a.set", "b.set"}) set.Add(StageFileSafely(dir / name, "new", 3));
  EXPECT_TRUE(set.Commit());
  EXPECT_EQ(names(), (std::vector<std::string>{"a.set", "b.set", "d.set"}));
  EXPECT_EQ(read("a.set"), "new");
}

// A copy made as a second name of a finished file costs no writing, goes in
// place like any other, and keeps its content when the original is replaced
// (saves never write into a file in place). Where no second name can be
// made, nothing is left behind.
TEST(SafeSave, ALinkedCopyKeepsItsContentWhenTheOriginalIsReplaced) {
  TempFolder dir;
  touch(dir / "original", "first");
  touch(dir / "copy", "older copy");
  CSafeFileSet set;
  auto copy = std::make_unique<CSafeFile>();
  ASSERT_TRUE(copy->OpenAsLinkTo(dir / "copy", dir / "original"));
  set.Add(std::move(copy));
  set.Add(StageFileSafely(dir / "definition", "names the copy", 14));
  ASSERT_TRUE(set.Commit());
  EXPECT_TRUE(std::filesystem::equivalent(dir / "copy", dir / "original"));
  ASSERT_TRUE(SaveFileSafely(dir / "original", "second", 6));
  std::ifstream in(dir / "copy");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");

  std::filesystem::create_directory(dir / "folder");
  for (const auto& [target, source, error] : {std::tuple{"folder", "original", EISDIR},
                                              std::tuple{"copy", "missing", ENOENT}}) {
    CSafeFile file;
    EXPECT_FALSE(file.OpenAsLinkTo(dir / target, dir / source)) << target;
    EXPECT_EQ(file.Error(), error) << target;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy", "definition", "folder", "original"}));
}

// A set given a time puts each file it wrote in place with that time; a
// second name of a file already saved keeps that file's own time, which
// dating it would change for the original too.
TEST(SafeSave, ASetsFilesCarryItsTimeAndASecondNameKeepsItsOriginals) {
  TempFolder dir;
  touch(dir / "original", "saved");
  auto modified = [&](const std::string& name) {
    struct stat st {};
    return ::stat((dir / name).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
  };
  const std::int64_t saved = modified("original");
  constexpr std::int64_t kTime = 1'357'041'600;
  CSafeFileSet set;
  set.SetModificationTime(kTime);
  auto copy = std::make_unique<CSafeFile>();
  ASSERT_TRUE(copy->OpenAsLinkTo(dir / "copy", dir / "original"));
  set.Add(std::move(copy));
  set.Add(StageFileSafely(dir / "definition", "names the copy", 14));
  set.Add(StageFileSafely(dir / "replaced", "new", 3));
  touch(dir / "replaced", "old");
  ASSERT_TRUE(set.Commit());
  EXPECT_EQ(modified("definition"), kTime);
  EXPECT_EQ(modified("replaced"), kTime);
  EXPECT_EQ(modified("copy"), saved);
  EXPECT_EQ(modified("original"), saved);
}

// The space of a large file that a save replaces is given back (by a
// background thread) and no descriptor of it is kept; alone or in a set.
TEST(SafeSave, AReplacedLargeFileIsLetGo) {
  TempFolder dir;
  const std::string big(3 << 20, 'x');
  auto heldDeleted = [&] {
    int held = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind(dir.path(), 0) == 0 && target.find("(deleted)") != std::string::npos) ++held;
    }
    return held;
  };
  ASSERT_TRUE(SaveFileSafely(dir / "picture", big.data(), big.size()));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(SaveFileSafely(dir / "picture", big.data(), big.size()));
    CSafeFileSet set;
    set.Add(StageFileSafely(dir / "picture", big.data(), big.size()));
    ASSERT_TRUE(set.Commit());
  }
  // The closing thread is quick; a leak never ends.
  for (int wait = 0; wait < 500 && heldDeleted() > 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(heldDeleted(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "picture"), big.size());
}

// A device is written in place, never replaced by a file of that name.
TEST(SafeSave, ADeviceIsWrittenInPlace) {
  ASSERT_TRUE(SaveFileSafely("/dev/null", "x", 1));
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  errno = 0;
  EXPECT_FALSE(SaveFileSafely("/dev/full", "x", 1));
  EXPECT_EQ(errno, ENOSPC);
}

TEST(FreeSpace, StatvfsAndInjectedProvider) {
  TempFolder dir;
  std::uint64_t bytes = 0;
  EXPECT_TRUE(GetFreeSpace(dir.path(), &bytes));
  EXPECT_GT(bytes, 0u);
  EXPECT_FALSE(GetFreeSpace(dir / "missing", &bytes));
  SetFreeSpaceProvider([](const std::string& folder, std::uint64_t* out) {
    *out = folder == "/archive" ? 1234 : 0;
    return true;
  });
  EXPECT_TRUE(GetFreeSpace("/archive", &bytes));
  EXPECT_EQ(bytes, 1234u);
  SetFreeSpaceProvider(nullptr);
  EXPECT_FALSE(GetFreeSpace("/archive-that-does-not-exist", &bytes));
}

TEST(FileSearch, WindowsWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},       {"*.*", "a.b.c", true},     {"*", ".hidden", true},
      {"*.gl0", "IMG.GL0", true},   {"*.gl0", "img.gl0x", false}, {"GVS*.tmp", "gvs1A2B.TMP", true},
      {"GVS*.tmp", "GVM1.tmp", false}, {"a?c", "abc", true},     {"a?c", "ac", false},
      {"a.*", "a", true},           {"a.*", "ab", false},       {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "", true},               {"", "x", false},           {"**", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FileSearch, FindFilesInAFolder) {
  TempFolder dir;
  touch(dir / "b.gl0", "12345");
  touch(dir / "A.GL0");
  touch(dir / "readme");
  std::filesystem::create_directory(dir / "sub.gl0");
  std::vector<FoundFile> found;
  ASSERT_TRUE(FindFiles(dir.path(), "*.gl0", &found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "A.GL0");
  EXPECT_EQ(found[1].name, "b.gl0");
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_TRUE(found[2].isFolder);
  ASSERT_TRUE(FindFiles(dir.path(), "*.*", &found));
  EXPECT_EQ(found.size(), 4u);
  EXPECT_FALSE(FindFiles(dir / "missing", "*", &found));
  EXPECT_TRUE(found.empty());
}

TEST(SharedFile, AdvisoryShareModes) {
  TempFolder dir;
  const std::string path = dir / "data.bin";
  touch(path, "old contents");
  CSharedFile reader1, reader2, writer;
  ASSERT_EQ(reader1.Open(path, CSharedFile::read, ShareMode::denyWrite), ERROR_SUCCESS);
  EXPECT_EQ(reader2.Open(path, CSharedFile::read, ShareMode::denyWrite), ERROR_SUCCESS);
  // A refused exclusive writer must not have truncated the file.
  EXPECT_EQ(writer.Open(path, CSharedFile::write, ShareMode::exclusive, CSharedFile::createAlways),
            ERROR_SHARING_VIOLATION);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(reader1.ReadAll(&bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old contents");
  reader1.Close();
  reader2.Close();
  EXPECT_EQ(writer.Open(path, CSharedFile::write, ShareMode::exclusive, CSharedFile::createAlways), ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(reader1.Open(path, CSharedFile::read, ShareMode::denyWrite), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(reader1.Open(path, CSharedFile::read, ShareMode::shareAll), ERROR_SUCCESS);

  EXPECT_EQ(reader2.Open(dir / "none", CSharedFile::read, ShareMode::shareAll), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reader2.Open(dir / "no/none", CSharedFile::write, ShareMode::shareAll, CSharedFile::openAlways),
            ERROR_PATH_NOT_FOUND);
  // Nothing but regular files, and never a wait for a FIFO's writer.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& other : {dir.path(), dir / "fifo", std::string("/dev/zero")}) {
    EXPECT_EQ(reader2.Open(other, CSharedFile::read, ShareMode::shareAll), ERROR_ACCESS_DENIED) << other;
    EXPECT_EQ(reader2.Open(other, CSharedFile::write, ShareMode::exclusive, CSharedFile::openAlways),
              ERROR_ACCESS_DENIED) << other;
  }
  EXPECT_FALSE(reader2.IsOpen());
}

}  // namespace
