// The recovery of interrupted sets where it must not, or cannot, do its
// work: journals and files of another user, sets whose files are no longer
// the ones recorded, and steps that the file system refuses. Nothing is
// touched that is not the program's own, and the log says only what was done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/SafeSave.h"
#include "platform/files/SetJournal.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/CrashedSet.h"
#include "tests/support/ImmutableFile.h"

namespace {

using namespace crashed_set;

constexpr uid_t kOtherUser = 65534;

// The name in folder that pick accepts, empty when none does.
std::string NameIn(const std::string& folder, const std::function<bool(const std::string&)>& pick) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (pick(e.path().filename())) return e.path().filename();
  return std::string();
}

// Both roads to a recovery: the one of start-up and the next save of
// anything in the folder, each with the folder also spelled otherwise.
void RecoverBothWays(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  for (const std::string& spelled : {folder, folder.substr(0, slash) + "//" + folder.substr(slash + 1),
                                     folder.substr(0, slash) + "/./" + folder.substr(slash + 1)}) {
    RecoverInterruptedSets(spelled);
    CSafeFile other;
    if (other.Open(spelled + "/Other.txt")) other.Discard();
  }
}

// Recovers the folder again and again by both roads, none making a set whole.
void RecoverRepeatedly(const std::string& folder) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RecoverInterruptedSets(folder), 0);
    RecoverBothWays(folder);
  }
}

// Over the set a commit left after its journal, its backups and three of its
// six renames.
bool LeaveHalfPutInPlace(const std::string& folder) {
  return WriteSet(folder, 1) && LeaveCrashedSet(folder, 2, 1 + 6 + 3) && SetGeneration(folder) == -2;
}

// A journal of a set of two files written beside the file at path, which
// has since had the inode number of the set's second file; that file's
// times were recorded a week before path's. The first file is lost.
std::string JournalOfInodeNow(const std::string& path, const std::string& name, int version) {
  constexpr std::int64_t kWeek = 7LL * 24 * 3600 * 1000000000;
  const std::filesystem::path at(path);
  SetJournalEntry lost, file = Recorded(path);
  lost.target = "Doc.inf";
  lost.temporary = "Doc.inf.2B.tmp";
  lost.newInode = file.newInode + 1;
  file.target = at.filename();
  file.temporary = file.target + ".1A.tmp";
  if (file.newTimes.born != 0) file.newTimes.born -= kWeek;
  file.newTimes.modified -= kWeek;
  return WriteJournal(at.parent_path(), name, {lost, file}, version);
}

std::string CannotBeRecognised(const std::string& set, const std::string& journal) {
  return "Interrupted save of " + set + " cannot be recognised: its journal " + journal +
         " records inodes alone and the file system keeps no birth times to tell its files from later ones; it and "
         "the files of its set are left as they are";
}

// A journal, or a file that a journal names, that belongs to another user
// (who may write into a shared level 0 folder) is refused whole: nothing is
// changed, and the refusal is logged once however often the folder is
// recovered. Given back to the program's user, the same set is finished.
TEST(SetRecovery, ASetWithAJournalOrFileOfAnotherUserIsRefusedWholeAndLoggedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user can be made only by root";
  const struct Case {
    const char* what;
    std::function<bool(const std::string&)> pick;
    bool journal;
  } cases[] = {
      {"the journal", [](const std::string& n) { return IsSetJournalName(n); }, true},
      {"a new file in place", [](const std::string& n) { return n == "Doc.hsi"; }, false},
      {"a new file's temporary name", [](const std::string& n) { return IsTemporaryNameOf(n, "Doc.qvd"); }, false},
      {"an old file's backup", [](const std::string& n) { return IsBackupNameOf(n, "Doc.enh"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string folder = dir.path();
    ASSERT_TRUE(LeaveHalfPutInPlace(folder));
    const std::string journal = JournalIn(folder), foreign = folder + "/" + NameIn(folder, c.pick);
    ASSERT_FALSE(journal.empty());
    ASSERT_EQ(::lchown(foreign.c_str(), kOtherUser, kOtherUser), 0) << foreign;
    // Another user's file that looks like a stale temporary of the next save.
    const std::string stale = folder + "/" + TempFileName("Other.txt.", 0x1A2B);
    std::ofstream(stale) << "theirs";
    ASSERT_EQ(::chown(stale.c_str(), kOtherUser, kOtherUser), 0);
    const std::vector<FolderEntry> before = Snapshot(folder);

    PlatformLines log;
    RecoverRepeatedly(folder);
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_TRUE(std::filesystem::exists(stale));
    const std::string refusal =
        c.journal ? "Interrupted save: the journal " + journal + " is not this program's own"
                  : "Interrupted save: the journal " + journal + " names " + foreign + ", which is not this program's own";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{refusal + "; it and the files of its set are left as they are"});

    ASSERT_EQ(::lchown(foreign.c_str(), 0, 0), 0);
    EXPECT_EQ(RecoverInterruptedSets(folder), 1);
    EXPECT_EQ(SetGeneration(folder), 2);
  }
}

// A set none of whose files is the one its journal recorded (the folder was
// copied, or restored from a backup), and one that can be neither finished
// nor rolled back, keep their journals and files as they are; it is logged
// once, not at every save in the folder.
TEST(SetRecovery, ASetThatCannotBeRecoveredKeepsItsJournalAndFilesAndIsLoggedOnce) {
  TempFolder dir;
  const std::string crashed = dir / "crashed";
  std::filesystem::create_directory(crashed);
  ASSERT_TRUE(LeaveHalfPutInPlace(crashed));
  const std::string copied = dir / "copied";
  std::filesystem::copy(crashed, copied, std::filesystem::copy_options::recursive);
  // A new file lost before it was put in place, an old one after it was replaced.
  std::filesystem::remove(crashed + "/" + NameIn(crashed, [](const std::string& n) {
                            return IsTemporaryNameOf(n, "Doc.inf");
                          }));
  std::filesystem::remove(crashed + "/" + NameIn(crashed, [](const std::string& n) {
                            return IsBackupNameOf(n, "Doc.nmf");
                          }));

  const struct Case {
    std::string folder;
    std::vector<std::string> lines;
  } cases[] = {
      {copied,
       {"Interrupted save of " + copied + "/Doc.qvd could not be recovered: none of its files is the one its journal " +
        JournalIn(copied) + " recorded; its files are left as they are"}},
      {crashed,
       {"Interrupted save of " + crashed + "/Doc.qvd found (" + JournalIn(crashed) + ")",
        "Interrupted save of " + crashed +
            "/Doc.qvd could be neither finished nor rolled back; its files are left as they are"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::vector<FolderEntry> before = Snapshot(c.folder);
    PlatformLines log;
    RecoverRepeatedly(c.folder);
    EXPECT_EQ(Snapshot(c.folder), before);
    EXPECT_EQ(log.Lines(), c.lines);
  }
}

// Where the file system refuses a step (a folder nobody, not even root, may
// change), the failure is logged with its reason, nothing is logged as done
// that was not, and the journal stays: the first start that may write
// finishes the set, or rolls it back.
TEST(SetRecovery, AStepThatFailsIsLoggedWithItsReasonAndALaterRecoveryFinishesTheSet) {
  const struct Case {
    const char* what;
    int killedAt;
    bool newFileLost;
    const char* failed;  // the first step that could not be done, and the name it was done to
    const char* name;
    const char* outcome;
    long generation;  // the set's once it can be recovered
  } cases[] = {
      {"renames to come", 1 + 6 + 3, false, "put in place", "Doc.hsd",
       "not finished: a step failed; the journal is kept for a later start", 2},
      {"backups to remove", 1 + 6 + 6, false, "remove the backup", "Doc.nmf.",
       "not finished: a step failed; the journal is kept for a later start", 2},
      {"old files to put back", 1 + 6 + 3, true, "put back", "Doc.nmf",
       "not rolled back: a step failed; the journal is kept for a later start", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string folder = dir.path();
    ASSERT_TRUE(WriteSet(folder, 1));
    ASSERT_TRUE(LeaveCrashedSet(folder, 2, c.killedAt));
    if (c.newFileLost)
      std::filesystem::remove(folder + "/" + NameIn(folder, [](const std::string& n) {
                                return IsTemporaryNameOf(n, "Doc.inf");
                              }));
    const std::vector<FolderEntry> before = Snapshot(folder);
    ImmutableFile readOnly(folder);
    if (!readOnly.Active()) GTEST_SKIP() << "no folder here can be made unchangeable";

    PlatformLines log;
    RecoverRepeatedly(folder);
    EXPECT_EQ(Snapshot(folder), before);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Interrupted save of " + folder + "/Doc.qvd found (" + JournalIn(folder) + ")");
    EXPECT_EQ(lines[1].rfind("Interrupted save: could not " + std::string(c.failed) + " " + folder + "/" + c.name, 0), 0u)
        << lines[1];
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("Interrupted save: could not ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(" (" + std::string(std::strerror(EPERM)) + ")"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines.back(), "Interrupted save of " + folder + "/Doc.qvd " + c.outcome);

    readOnly.Release();
    log.Clear();
    EXPECT_EQ(RecoverInterruptedSets(folder), 1);
    EXPECT_EQ(SetGeneration(folder), c.generation);
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
    EXPECT_TRUE(log.Has("Interrupted save: removed the journal "));
  }
}

// Every file of a set is gone (the archive's cleaning takes them a week
// later, but not the journal) and a file is made under one of its names
// since: the file system may give it the very inode number the journal
// recorded, but it is never taken for the set's. A journal with nothing of
// its set left is removed, logged once; one of an earlier build (inodes
// alone), which cannot tell a copied folder from that, stays as it is, and
// where the file system keeps no birth times cannot tell the later file
// from its set's.
TEST(SetRecovery, AFileMadeAfterAJournalIsNeverTakenForOneOfItsSet) {
  constexpr std::int64_t kWeek = 7LL * 24 * 3600 * 1000000000;
  const struct Case {
    const char* what;
    bool byHand;  // else a crashed set whose files were all removed since
    int version;
    bool retired;
  } cases[] = {
      {"a crashed set whose files were removed", false, SetJournalHeader::kCurrent, true},
      {"a journal that recorded the later file's inode", true, SetJournalHeader::kCurrent, true},
      {"an earlier build's journal that recorded it", true, SetJournalHeader::kInodesOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string folder = dir.path(), later = folder + "/Doc.qvd";
    std::string journal;
    if (!c.byHand) {
      ASSERT_TRUE(LeaveHalfPutInPlace(folder));
      journal = JournalIn(folder);
      // Made while the set's files are still there, so that no clock tick
      // can make it look like one of them: the hand-written journals give a
      // later file a recorded inode number.
      const std::string made = dir / "later";
      std::ofstream(made) << Content("Doc.qvd", 3, 0);
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path() != journal && e.path() != made) std::filesystem::remove(e.path());
      std::filesystem::rename(made, later);
    } else {
      std::ofstream(later) << Content("Doc.qvd", 3, 0);
      journal = JournalOfInodeNow(later, "Doc.qvd.0000ABCD.journal", c.version);
      ASSERT_FALSE(journal.empty());
      const struct timespec weekAgo = {std::time(nullptr) - kWeek / 1000000000, 0};
      const struct timespec times[2] = {weekAgo, weekAgo};
      ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), times, 0), 0);
    }

    PlatformLines log;
    RecoverRepeatedly(folder);
    EXPECT_EQ(GenerationOf(later), 3);
    EXPECT_EQ(std::filesystem::exists(journal), !c.retired);
    const bool born = Recorded(later).newTimes.born != 0;
    const std::string line =
        c.retired ? "Interrupted save of " + later + ": none of its files is left; its journal " + journal + " is removed"
        : born    ? "Interrupted save of " + later + " could not be recovered: none of its files is the one its journal " +
                     journal + " recorded; its files are left as they are"
                  : CannotBeRecognised(later, journal);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
  }
}

// On a file system that keeps no birth times (ext2 with small inodes), a
// journal of an earlier build (inodes alone) cannot tell its set's files from
// later ones given their inode numbers, whose modification times may be set
// back (cp -p): nothing of the set is touched, and that is logged once.
TEST(SetRecovery, AnEarlierBuildsJournalWithoutBirthTimesLeavesItsSetAsItIs) {
  constexpr std::time_t kDay = 24 * 3600;
  const struct Case {
    const char* what;
    bool restored;  // else a set the earlier build cut short
  } cases[] = {
      {"a file restored with cp -p that took a recorded inode number", true},
      {"a set cut short under the earlier build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string folder = dir.path();
    std::string journal;
    if (c.restored) {
      const std::string restored = folder + "/Doc.qvd";
      std::ofstream(restored) << Content("Doc.qvd", 3, 0);
      const struct timespec weekAgo = {std::time(nullptr) - 7 * kDay, 0}, dayAgo = {std::time(nullptr) - kDay, 0};
      const struct timespec copied[2] = {weekAgo, weekAgo}, crashed[2] = {dayAgo, dayAgo};
      ASSERT_EQ(::utimensat(AT_FDCWD, restored.c_str(), copied, 0), 0);
      journal = JournalOfInodeNow(restored, "Doc.qvd.0000BCDE.journal", SetJournalHeader::kInodesOnly);
      ASSERT_FALSE(journal.empty());
      ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), crashed, 0), 0);
    } else {
      ASSERT_TRUE(LeaveHalfPutInPlace(folder));
      journal = JournalIn(folder);
      ASSERT_TRUE(RewriteAsEarlierBuilds(journal));
    }
    const std::vector<FolderEntry> before = Snapshot(folder);

    HideBirthTimesForTests(true);
    PlatformLines log;
    RecoverRepeatedly(folder);
    HideBirthTimesForTests(false);
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{CannotBeRecognised(folder + "/Doc.qvd", journal)});
  }
}

// A journal is readable by its owner alone (the set's files keep the modes
// files are made with). One that another process holds cannot be recovered
// now: that is logged once, the journal stays, and a save of one of the
// set's names leaves the set's files alone; once the journal is let go, the
// set is finished from them.
TEST(SetRecovery, AJournalAnotherProcessHoldsIsKeptWithTheFilesOfItsSet) {
  TempFolder dir;
  const std::string folder = dir.path();
  ASSERT_TRUE(LeaveHalfPutInPlace(folder));
  const std::string journal = JournalIn(folder);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((folder + "/Doc.hsi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  // Another user who may look into the folder still cannot open the journal.
  if (::geteuid() == 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(ExitOfChild([&] {
                return ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 &&
                       ::open(journal.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
              }),
              0);
  }

  const std::string temporary = folder + "/" + NameIn(folder, [](const std::string& n) {
                                  return IsTemporaryNameOf(n, "Doc.inf");
                                });
  LockingProcess holder(journal);
  ASSERT_TRUE(holder.Locked());
  const std::vector<FolderEntry> before = Snapshot(folder);
  PlatformLines log;
  RecoverRepeatedly(folder);
  EXPECT_EQ(Snapshot(folder), before);
  const std::string next = Content("Doc.inf", 3, 0);
  ASSERT_TRUE(SaveFileSafely(folder + "/Doc.inf", next.data(), next.size()));
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Interrupted save of " + folder +
                                                  "/Doc.qvd could not be recovered now: another process holds its "
                                                  "journal " +
                                                  journal + "; it and the files of its set are kept"});

  holder.Release();
  log.Clear();
  EXPECT_EQ(RecoverInterruptedSets(folder), 1);
  EXPECT_TRUE(log.Has("Interrupted save of " + folder + "/Doc.qvd finished: its new files are in place"));
  EXPECT_EQ(SetGeneration(folder), 2);
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
}

std::string g_replacedWhileFinishing;

// A target replaced by another save while its set is being finished: the
// set is not logged as finished, and keeps its old files and its journal.
TEST(SetRecovery, ASetIsFinishedOnlyWhenEveryTargetHoldsItsNewFile) {
  TempFolder dir;
  const std::string folder = dir.path();
  ASSERT_TRUE(LeaveHalfPutInPlace(folder));
  const std::string journal = JournalIn(folder);
  g_replacedWhileFinishing = folder + "/Doc.nmf";
  SetCommitStepHookForTests([] {
    if (g_replacedWhileFinishing.empty()) return;
    std::ofstream(g_replacedWhileFinishing + ".new") << Content("Doc.nmf", 3, 0);
    std::filesystem::rename(g_replacedWhileFinishing + ".new", g_replacedWhileFinishing);
    g_replacedWhileFinishing.clear();
  });
  PlatformLines log;
  EXPECT_EQ(RecoverInterruptedSets(folder), 0);
  SetCommitStepHookForTests(nullptr);
  EXPECT_TRUE(log.Has("Interrupted save: " + folder + "/Doc.nmf does not hold the new file of its set"));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().back(), "Interrupted save of " + folder +
                                    "/Doc.qvd not finished: a step failed; the journal is kept for a later start");
  EXPECT_FALSE(log.Has("finished: its new files are in place"));
  EXPECT_TRUE(std::filesystem::exists(journal));
  EXPECT_FALSE(NameIn(folder, [](const std::string& n) { return IsBackupNameOf(n, "Doc.nmf"); }).empty());
  EXPECT_EQ(GenerationOf(folder + "/Doc.nmf"), 3);
}

// A journal that names another journal as a file of its set is refused:
// acting on it would remove that journal, and the other set with it.
TEST(SetRecovery, AJournalThatNamesAnotherJournalIsRefused) {
  TempFolder dir;
  const std::string folder = dir.path();
  ASSERT_TRUE(LeaveHalfPutInPlace(folder));
  const std::string journal = JournalIn(folder);
  SetJournalEntry named = Recorded(journal), lost;
  named.target = std::filesystem::path(journal).filename();
  named.temporary = named.target + ".1.tmp";
  lost.target = "Lost.qvd";
  lost.temporary = "Lost.qvd.2.tmp";
  lost.newInode = named.newInode + 1;
  const std::string other =
      WriteJournal(folder, "Lost.qvd.0000ABCD.journal", {named, lost}, SetJournalHeader::kInodesOnly);
  ASSERT_FALSE(other.empty());

  PlatformLines log;
  EXPECT_EQ(RecoverInterruptedSets(folder), 1);
  EXPECT_EQ(SetGeneration(folder), 2);
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(log.Has("Interrupted save: the journal " + other +
                      " is damaged; it and the files of its set are left as they are"));
}

}  // namespace
