// The temporary files that a run killed before its saves were put in place
// leaves: the next start removes those of the program's own naming and user
// that nothing holds, and never another file, a save still being written in
// this or another process, or what an interrupted set still needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/SafeSave.h"
#include "platform/files/SetJournal.h"
#include "platform/files/TempFiles.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/CrashedSet.h"

namespace {

using namespace crashed_set;

constexpr uid_t kStrangerUid = 65534;

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NamesWhere(const std::string& folder, bool (*pick)(const std::string&)) {
  std::vector<std::string> names = SortedNames(folder);
  std::erase_if(names, [&](const std::string& name) { return !pick(name); });
  return names;
}

bool IsOverlayTemporary(const std::string& name) { return IsTempFileName(name, "GVM"); }

const std::vector<std::string> kCineSatSet = {
    "GOES13_IR107_0000000100000002000_2612152100.pgm", "GOES13_IR107_0000000100000002000_2612152100.cal",
    "GOES13_IR107_0000000100000002000_2612152100.prj", "GOES13_IR107_0000000100000002000_2612152100.hdr"};

// A killed run's document parts, CineSat set and overlay recording go; a
// save still being written (in another process, in this one, a copy made
// as a second name of a file a reader holds), a file of a name that is not
// the program's, one that is not a regular file, a backup without a set and
// another user's look-alike stay, and the saves still held are put in place
// afterwards. Each removal is logged.
TEST(StaleTemporaries, AStartRemovesOnlyTheStaleTemporariesOfTheProgramsOwn) {
  TempFolder dir;
  const std::string folder = dir.path();
  std::vector<std::string> killed = {"D1.nmf", "D1.enh", "D1.hsi", "D1.hsd", "D1.inf", "D1.qvd"};
  killed.insert(killed.end(), kCineSatSet.begin(), kCineSatSet.end());
  ASSERT_TRUE(LeaveStagedFiles(folder, killed, {"GVM"}));
  const std::vector<std::string> stale = SortedNames(folder);
  ASSERT_EQ(stale.size(), killed.size() + 1);

  StagingProcess other(folder + "/Live.qvd");
  ASSERT_TRUE(other.Staged());
  std::unique_ptr<CSafeFile> mine = StageFileSafely(folder + "/Mine.qvd", "mine", 4);
  ASSERT_NE(mine, nullptr);
  std::string recording;
  const int overlay = OpenLockedTempFile(folder, "GVM", &recording);
  ASSERT_GE(overlay, 0);
  std::ofstream(folder + "/Original.hsi") << "original";
  const int reader = ::open((folder + "/Original.hsi").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  auto copy = std::make_unique<CSafeFile>();
  ASSERT_TRUE(copy->OpenAsLinkTo(folder + "/Copy.hsi", folder + "/Original.hsi"));
  ::close(reader);

  std::vector<std::string> others = {"notes.tmp", "D1.qvd.tmp", "D1.qvd.backup.tmp", "D1.qvd.1a2b.tmp",
                                     "GVS1A2B.tmp", "GVM.tmp", "GVMXYZ.tmp", "Old.qvd.12345678.old.tmp"};
  for (const std::string& name : others) std::ofstream(folder + "/" + name) << "not a stale temporary";
  std::ofstream(dir / "elsewhere") << "what a link leads to";
  std::filesystem::create_symlink(dir / "elsewhere", folder + "/Link.qvd.1A2B.tmp");
  std::filesystem::create_directory(folder + "/Dir.qvd.1A2B.tmp");
  others.insert(others.end(), {"elsewhere", "Link.qvd.1A2B.tmp", "Dir.qvd.1A2B.tmp"});
  if (::geteuid() == 0) {
    for (const std::string name : {"Theirs.qvd.1A2B.tmp", "GVM3C4D.tmp"}) {
      std::ofstream(folder + "/" + name) << "another user's";
      ASSERT_EQ(::chown((folder + "/" + name).c_str(), kStrangerUid, kStrangerUid), 0);
      others.push_back(name);
    }
  }
  std::vector<std::string> kept = SortedNames(folder);
  std::erase_if(kept, [&](const std::string& name) { return std::count(stale.begin(), stale.end(), name) > 0; });

  PlatformLines log;
  EXPECT_EQ(RecoverInterruptedSetsAndTemporaries(folder, {"GVM"}), 0);
  EXPECT_EQ(SortedNames(folder), kept);
  std::vector<std::string> removals;
  for (const std::string& name : stale) removals.push_back("Removed the stale temporary file " + folder + "/" + name);
  std::vector<std::string> lines = log.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, removals);

  EXPECT_TRUE(other.Release());
  EXPECT_TRUE(mine->Commit());
  EXPECT_TRUE(copy->Commit());
  for (const char* name : {"Live.qvd", "Mine.qvd", "Copy.hsi"})
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
  ::unlink(recording.c_str());
  ::close(overlay);
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
}

// A set that a crash cut short and that its recovery keeps for later keeps
// every file it names; where a kept journal cannot be read, no file of the
// saves' naming goes, since any may be its set's. A killed run's overlay
// recording is no set's and goes all the same.
TEST(StaleTemporaries, WhatAnInterruptedSetStillNeedsStays) {
  struct Case {
    const char* what;
    bool damaged;
  };
  for (const Case c : {Case{"a journal another process holds", false}, Case{"a damaged journal", true}}) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string folder = dir.path();
    ASSERT_TRUE(LeaveStagedFiles(folder, {"Other.qvd"}, {"GVM"}));
    ASSERT_TRUE(WriteSet(folder, 1));
    ASSERT_TRUE(LeaveCrashedSet(folder, 2, 1 + 6 + 3));
    const std::string journal = JournalIn(folder);
    ASSERT_FALSE(journal.empty());
    std::unique_ptr<LockingProcess> holder;
    if (c.damaged) {
      std::filesystem::resize_file(journal, 12);
    } else {
      holder = std::make_unique<LockingProcess>(journal);
      ASSERT_TRUE(holder->Locked());
    }
    std::vector<std::string> setFiles = NamesWhere(folder, [](const std::string& name) {
      return IsSetJournalName(name) || TargetOfTemporaryName(name).rfind("Doc.", 0) == 0;
    });
    ASSERT_GE(setFiles.size(), 4u);

    RecoverInterruptedSetsAndTemporaries(folder, {"GVM"});
    EXPECT_EQ(NamesWhere(folder, [](const std::string& name) {
                return IsSetJournalName(name) || TargetOfTemporaryName(name).rfind("Doc.", 0) == 0;
              }),
              setFiles);
    EXPECT_EQ(NamesWhere(folder, [](const std::string& name) { return TargetOfTemporaryName(name) == "Other.qvd"; })
                  .size(),
              c.damaged ? 1u : 0u);
    EXPECT_EQ(NamesWhere(folder, IsOverlayTemporary), std::vector<std::string>());
  }
}

}  // namespace
