// Sets of files put in place together across a crash: the journal that a
// commit leaves beside its set, killed processes at every point of a commit
// and of its recovery, and at random points of saves in a loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/SafeSave.h"
#include "platform/files/SetJournal.h"
#include "platform/log/PlatformLog.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/CrashedSet.h"

namespace {

using namespace crashed_set;

SetJournalEntry Entry(std::string target, std::string temporary, std::string backup, std::uint64_t newInode,
                      std::uint64_t oldInode) {
  SetJournalEntry e;
  e.target = std::move(target);
  e.temporary = std::move(temporary);
  e.backup = std::move(backup);
  e.newInode = newInode;
  e.oldInode = oldInode;
  return e;
}

TEST(SetJournal, ChecksumIsTheCrc32OfZlibAndPng) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// A journal reads back as it was written, in this build's format with the
// files' times and its own identity and in the earlier one of inodes alone;
// cut short anywhere, or with any byte changed, it is refused whole.
TEST(SetJournal, AJournalReadsBackAndATornOrDamagedOneIsRefusedWhole) {
  std::vector<SetJournalEntry> entries = {
      Entry("Doc.enh", "Doc.enh.1A2B.tmp", "Doc.enh.0000ABCD.old.tmp", 12, 34),
      Entry("Doc.hsi", "Doc.hsi.FFFFFFFF.tmp", "", 56, 0),
      Entry("Doc.qvd", "Doc.qvd.9.tmp", "Doc.qvd.12345678.old.tmp", 0x123456789ABCDEFull, 78)};
  entries[0].newTimes = {1765000000123456789, -5};
  entries[0].oldTimes = {0, 1700000000000000001};
  SetJournalHeader written;
  written.inode = 0xFEDCBA9876543210ull;
  written.born = 1765000000999999999;
  for (int version : {SetJournalHeader::kCurrent, SetJournalHeader::kInodesOnly}) {
    SCOPED_TRACE(version);
    written.version = version;
    const bool timed = version == SetJournalHeader::kCurrent;
    const std::vector<std::uint8_t> whole = EncodeSetJournal(entries, written);
    ASSERT_EQ(whole[3], timed ? '2' : '1');
    std::vector<SetJournalEntry> read;
    SetJournalHeader header;
    ASSERT_TRUE(DecodeSetJournal(whole.data(), whole.size(), &read, &header));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].target, "Doc.qvd");
    EXPECT_EQ(read[2].newInode, 0x123456789ABCDEFull);
    EXPECT_EQ(read[0].backup, "Doc.enh.0000ABCD.old.tmp");
    EXPECT_EQ(read[1].oldInode, 0u);
    EXPECT_EQ(read[0].newTimes, timed ? entries[0].newTimes : FileTimes{});
    EXPECT_EQ(read[0].oldTimes, timed ? entries[0].oldTimes : FileTimes{});
    EXPECT_EQ(header.version, version);
    EXPECT_EQ(header.inode, timed ? written.inode : 0u);
    EXPECT_EQ(header.born, timed ? written.born : 0);

    for (std::size_t size = 0; size < whole.size(); ++size)
      EXPECT_FALSE(DecodeSetJournal(whole.data(), size, &read)) << "cut to " << size;
    std::vector<std::uint8_t> longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(DecodeSetJournal(longer.data(), longer.size(), &read));
    for (std::size_t at = 0; at < whole.size(); ++at)
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        std::vector<std::uint8_t> damaged = whole;
        damaged[at] ^= flip;
        EXPECT_FALSE(DecodeSetJournal(damaged.data(), damaged.size(), &read)) << "byte " << at;
        EXPECT_TRUE(read.empty());
      }
  }
}

// With a right checksum, a journal still names only the files of its own set
// in its own folder.
TEST(SetJournal, AJournalNamesOnlyTheSetsOwnFilesInItsFolder) {
  const struct Case {
    const char* why;
    std::vector<SetJournalEntry> entries;
  } cases[] = {
      {"no entries", {}},
      {"a folder in the target", {Entry("../Doc.qvd", "../Doc.qvd.1.tmp", "", 1, 0)}},
      {"a path as the target", {Entry("sub/Doc.qvd", "sub/Doc.qvd.1.tmp", "", 1, 0)}},
      {"the parent folder", {Entry("..", "...1.tmp", "", 1, 0)}},
      {"an empty target", {Entry("", ".1.tmp", "", 1, 0)}},
      {"a NUL in the target", {Entry(std::string("Doc\0x", 5), std::string("Doc\0x.1.tmp", 11), "", 1, 0)}},
      {"another file's temporary name", {Entry("Doc.qvd", "Other.qvd.1.tmp", "", 1, 0)}},
      {"a temporary name of lower-case hex", {Entry("Doc.qvd", "Doc.qvd.1a.tmp", "", 1, 0)}},
      {"a temporary name of nine digits", {Entry("Doc.qvd", "Doc.qvd.123456789.tmp", "", 1, 0)}},
      {"the target as its temporary name", {Entry("Doc.qvd", "Doc.qvd", "", 1, 0)}},
      {"another journal as a target",
       {Entry("Doc.qvd.0000ABCD.journal", "Doc.qvd.0000ABCD.journal.1.tmp", "", 1, 0), Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 2, 0)}},
      {"a backup of another name", {Entry("Doc.qvd", "Doc.qvd.1.tmp", "Doc.qvd.1234.old.tmp", 1, 2)}},
      {"a backup without its old file", {Entry("Doc.qvd", "Doc.qvd.1.tmp", "Doc.qvd.12345678.old.tmp", 1, 0)}},
      {"an old file without its backup", {Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 1, 2)}},
      {"no new file", {Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 0, 0)}},
      {"one target twice", {Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 1, 0), Entry("Doc.qvd", "Doc.qvd.2.tmp", "", 2, 0)}},
      {"one temporary file twice",
       {Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 1, 0), Entry("Doc.qvd.1.tmp", "Doc.qvd.1.tmp.2.tmp", "", 2, 0),
        Entry("Doc.inf", "Doc.qvd.1.tmp", "", 3, 0)}},
      {"65 entries", std::vector<SetJournalEntry>(65, Entry("Doc.qvd", "Doc.qvd.1.tmp", "", 1, 0))},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = EncodeSetJournal(c.entries);
    std::vector<SetJournalEntry> read;
    EXPECT_FALSE(DecodeSetJournal(bytes.data(), bytes.size(), &read)) << c.why;
  }
  EXPECT_FALSE(IsSetJournalName("Doc.qvd.journal"));
  EXPECT_FALSE(IsSetJournalName("Doc.qvd.1234567.journal"));
  EXPECT_FALSE(IsSetJournalName(".12345678.journal"));
  EXPECT_TRUE(IsSetJournalName("Doc.qvd.12345678.journal"));
}

// A journal that cannot be read names nothing that may be touched: every
// file stays, and it is logged once.
TEST(SetCommitCrash, ADamagedJournalLeavesItsSetAsItIs) {
  TempFolder dir;
  PlatformLines log;
  ASSERT_TRUE(WriteSet(dir.path(), 1));
  ASSERT_TRUE(LeaveCrashedSet(dir.path(), 2, 4));
  const std::string journal = JournalIn(dir.path());
  ASSERT_FALSE(journal.empty());
  std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 1);
  std::vector<std::pair<std::string, std::uintmax_t>> before;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    before.emplace_back(e.path().filename(), e.file_size());
  std::sort(before.begin(), before.end());

  EXPECT_EQ(RecoverInterruptedSets(dir.path()), 0);
  EXPECT_EQ(RecoverInterruptedSets(dir.path()), 0);
  std::vector<std::pair<std::string, std::uintmax_t>> after;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    after.emplace_back(e.path().filename(), e.file_size());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "Interrupted save: the journal " + journal +
                                " is damaged; it and the files of its set are left as they are");
}

// A commit killed at any point after its journal is finished by the next
// recovery, whether at start-up or by the next save in the folder; and a
// recovery killed at any point is finished by the one after it.
TEST(SetCommitCrash, ASetKilledAtAnyPointOfItsCommitIsFinishedWhole) {
  TempFolder dir;
  const std::string folder = dir.path();
  ASSERT_TRUE(WriteSet(folder, 1));
  // Journal, six backups, six renames, six backups removed.
  const int steps = CommitSteps(folder, 2);
  ASSERT_EQ(steps, 1 + 6 + 6 + 6);
  ASSERT_EQ(SetGeneration(folder), 2);
  long generation = 2;
  // The recovery is killed at each of its own steps too, after a commit
  // killed at its journal, half-way through its renames and half-way through
  // the removal of its backups.
  const int killedRecoveries[] = {1, 1 + 6 + 3, 1 + 6 + 6 + 3};
  for (int step = 1; step <= steps; ++step) {
    const bool killRecovery = std::find(std::begin(killedRecoveries), std::end(killedRecoveries), step) !=
                              std::end(killedRecoveries);
    for (int recoveryStep = 0;; ++recoveryStep) {
      ASSERT_EQ(SetGeneration(folder), generation);
      ++generation;
      ASSERT_TRUE(LeaveCrashedSet(folder, generation, step)) << step;
      ASSERT_FALSE(JournalIn(folder).empty()) << step;
      bool recoveryKilled = false;
      if (recoveryStep > 0) recoveryKilled = RunUntilStep(recoveryStep, [&] { RecoverInterruptedSets(folder); });
      const bool pending = !JournalIn(folder).empty();
      PlatformLines log;
      if (step % 2 == 0) {
        EXPECT_EQ(RecoverInterruptedSets(folder), pending ? 1 : 0);
      } else {
        // The next save of anything in the folder recovers first.
        CSafeFile other;
        ASSERT_TRUE(other.Open(folder + "/Other.txt"));
      }
      ASSERT_EQ(SetGeneration(folder), generation) << "commit step " << step << ", recovery step " << recoveryStep;
      ASSERT_EQ(Leftovers(folder), std::vector<std::string>()) << step << ", " << recoveryStep;
      if (pending) {
        EXPECT_TRUE(log.Has("Interrupted save of " + folder + "/Doc.qvd finished: its new files are in place"));
      }
      if (!killRecovery || (recoveryStep > 0 && !recoveryKilled)) break;
    }
  }
}

// Where a new file was lost after the crash (removed by hand), the set gets
// its earlier files back instead.
TEST(SetCommitCrash, ASetWhoseNewFileWasLostIsRolledBack) {
  TempFolder dir;
  const std::string folder = dir.path();
  PlatformLines log;
  ASSERT_TRUE(WriteSet(folder, 1));
  // Killed after its journal, its backups and three renames.
  ASSERT_TRUE(LeaveCrashedSet(folder, 2, 1 + 6 + 3));
  ASSERT_EQ(SetGeneration(folder), -2);
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (IsTemporaryNameOf(e.path().filename(), "Doc.inf")) std::filesystem::remove(e.path());
  std::filesystem::create_directory(folder + "/Unrelated.qvd.12345678.old.tmp");
  std::ofstream(folder + "/notes.txt") << "the operator's";

  EXPECT_EQ(RecoverInterruptedSets(folder), 1);
  EXPECT_EQ(SetGeneration(folder), 1);
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{"Unrelated.qvd.12345678.old.tmp"});
  EXPECT_TRUE(log.Has("Interrupted save of " + folder + "/Doc.qvd rolled back: its earlier files are in place"));
  EXPECT_TRUE(log.Has("Interrupted save: put back the earlier " + folder + "/Doc.hsi"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));

  // A set that was new goes again when rolled back.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(LeaveCrashedSet(folder, 3, 1 + 2));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (IsTemporaryNameOf(e.path().filename(), "Doc.qvd")) std::filesystem::remove(e.path());
  EXPECT_EQ(RecoverInterruptedSets(folder), 1);
  EXPECT_EQ(SetGeneration(folder), -1);
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
}

// Saves of a set in a loop in a child killed at random moments: after each
// kill and the recovery, the set is whole, old or new, and nothing of the
// save is left. HALVANE_SET_KILLS asks for more kills than the suite's 100.
TEST(SetCommitCrash, SavesKilledAtRandomLeaveWholeSets) {
  TempFolder dir;
  PlatformLines log;
  const std::string folder = dir.path();
  const char* asked = std::getenv("HALVANE_SET_KILLS");
  const int kills = asked ? std::atoi(asked) : 100;
  std::mt19937 random(42);
  // One save takes some milliseconds: the kills fall over all of it.
  const auto oneSave = TimeOneSave([&] { return WriteSet(folder, 1, 64 << 10); });
  ASSERT_GT(oneSave.count(), 0);
  auto delay = KillDelays(oneSave, 3, std::chrono::milliseconds(2), std::chrono::milliseconds(150));
  int interrupted = 0, killed = 0;
  long lastGeneration = 1;
  for (int round = 0; round < kills; ++round) {
    const long first = 1000L * (round + 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long generation = first;; ++generation) WriteSet(folder, generation, 64 << 10);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    killed += WIFSIGNALED(status) ? 1 : 0;
    // Every other kill is left for the next child's first save to recover.
    if (round % 2 == 1 || round == kills - 1) {
      interrupted += RecoverInterruptedSets(folder);
      const long generation = SetGeneration(folder);
      ASSERT_TRUE(generation == lastGeneration || (generation >= first - 1000 && generation < first + 1000))
          << "round " << round << ": generation " << generation;
      lastGeneration = generation;
      ASSERT_EQ(Leftovers(folder, false), std::vector<std::string>()) << "round " << round;
    }
  }
  EXPECT_EQ(killed, kills);
  // The temporary files of saves killed while writing go with the next save.
  ASSERT_TRUE(WriteSet(folder, 1));
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
  std::printf("%d kills, %d of them during a commit (a save takes %ld us)\n", kills, interrupted,
              static_cast<long>(oneSave.count()));
}

// A set cut short under an earlier build, whose journal holds inodes alone,
// is finished as well where the file system keeps birth times.
TEST(SetCommitCrash, ASetCutShortUnderAnEarlierBuildsJournalIsFinished) {
  TempFolder dir;
  const std::string folder = dir.path();
  PlatformLines log;
  ASSERT_TRUE(WriteSet(folder, 1));
  if (Recorded(folder + "/Doc.qvd").newTimes.born == 0) GTEST_SKIP() << "the file system here keeps no birth times";
  ASSERT_TRUE(LeaveCrashedSet(folder, 2, 1 + 6 + 3));
  ASSERT_TRUE(RewriteAsEarlierBuilds(JournalIn(folder)));

  EXPECT_EQ(RecoverInterruptedSets(folder), 1);
  EXPECT_EQ(SetGeneration(folder), 2);
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
  EXPECT_TRUE(log.Has("Interrupted save of " + folder + "/Doc.qvd finished: its new files are in place"));
}

// A set of one file needs neither backup nor journal: its rename is the commit.
TEST(SetCommitCrash, OneFileIsReplacedWithoutJournalOrBackup) {
  TempFolder dir;
  ASSERT_TRUE(WriteSet(dir.path(), 1, 0, {"Doc.qvd"}));
  EXPECT_EQ(CommitSteps(dir.path(), 2, {"Doc.qvd"}), 1);
  EXPECT_EQ(SetGeneration(dir.path(), {"Doc.qvd"}), 2);
}

}  // namespace
