// The temporary files that a run killed before its saves were put in place
// leaves: the next start, and the next save of their target, removes those
// of the program's own marked naming and user that nothing holds, and never
// another file, a save still being written in this or another process, or
// what an interrupted set still needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

  // A level 0 frame's temporary is start-up's to name, not a stale file.
  std::vector<std::string> others = {"notes.tmp",   "D1.qvd.tmp", "D1.qvd.backup.tmp", "D1.qvd.1a2b.tmp",
                                     "GVM.tmp",     "GVMXYZ.tmp", TempFileName("GVS", 0x1A2B),
                                     TempFileName("Old.qvd.", 0x1234, ".old.tmp")};
  for (const std::string& name : others) std::ofstream(folder + "/" + name) << "not a stale temporary";
  std::ofstream(dir / "elsewhere") << "what a link leads to";
  const std::string link = TempFileName("Link.qvd.", 0x1A2B), directory = TempFileName("Dir.qvd.", 0x1A2B);
  std::filesystem::create_symlink(dir / "elsewhere", folder + "/" + link);
  std::filesystem::create_directory(folder + "/" + directory);
  others.insert(others.end(), {"elsewhere", link, directory});
  if (::geteuid() == 0) {
    for (const std::string& name : {TempFileName("Theirs.qvd.", 0x1A2B), TempFileName("GVM", 0x3C4D)}) {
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

// Names users and other programs give their own files, of the form that
// the saves' temporary files had before they carried the program's mark.
const std::vector<std::string> kLookAlikes = {"report.2024.tmp",         "notes.1.tmp",   "draft.FFFFFFFF.tmp",
                                              "backup.20241231.tmp",     ".hidden.1.tmp", "with space.2.tmp",
                                              "settings.json.48213.tmp"};

// Each way another program holds its file while it writes.
using Hold = void (*)(int fd);
const struct {
  const char* how;
  int flags;
  Hold hold;
} kOtherHolds[] = {
    {"lockf", O_RDWR, [](int fd) { ::lockf(fd, F_LOCK, 0); }},
    {"an open file description lock", O_RDWR,
     [](int fd) {
       struct flock lock {};
       lock.l_type = F_WRLCK;
       ::fcntl(fd, F_OFD_SETLK, &lock);
     }},
    {"open for writing", O_WRONLY, [](int) {}},
};

// In a folder the operator shares with other programs, neither a start nor a
// save takes anything but the program's own stale temporaries: not a user's
// file of a name the saves' temporaries once had, nor a hard link to one,
// nor a name that only looks marked, nor an earlier build's temporary file,
// nor one of the program's form that another program holds by a record
// lock, an open file description lock or open for writing.
TEST(StaleTemporaries, NeitherAStartNorASaveTakesAnotherProgramsOrAUsersFile) {
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "a start" : "a save");
    TempFolder dir;
    const std::string folder = dir.path();
    ASSERT_TRUE(LeaveStagedFiles(folder, {"report", "Doc.qvd"}, atStart ? std::vector<std::string>{"GVM"}
                                                                        : std::vector<std::string>{}));
    const std::vector<std::string> stale = SortedNames(folder);
    ASSERT_EQ(stale.size(), atStart ? 3u : 2u);

    std::vector<std::string> kept = kLookAlikes;
    kept.insert(kept.end(), {"Doc.qvd.1A2B.tmp", "GVM1A2B.tmp", "Doc.qvd.0000ABCD.old.tmp"});
    for (const std::string& name : kept) std::ofstream(folder + "/" + name) << "not ours: " << name;
    std::ofstream(folder + "/precious.txt") << "a user's file";
    std::string forged = TempFileName("precious.txt.", 7);
    forged[forged.size() - 5] = forged[forged.size() - 5] == '0' ? '1' : '0';
    for (const std::string& name : {std::string("precious.txt.1A.tmp"), forged}) {
      std::filesystem::create_hard_link(folder + "/precious.txt", folder + "/" + name);
      kept.push_back(name);
    }
    // A holder forked later holds the earlier ones' release pipes too: the
    // last goes first.
    std::vector<std::unique_ptr<HoldingProcess>> holders;
    struct LastFirst {
      std::vector<std::unique_ptr<HoldingProcess>>& holders;
      ~LastFirst() {
        while (!holders.empty()) holders.pop_back();
      }
    } releasing{holders};
    for (const auto& h : kOtherHolds) {
      const std::string name = TempFileName("Held.qvd.", static_cast<unsigned>(holders.size()));
      std::ofstream(folder + "/" + name) << "another program's";
      kept.push_back(name);
      const std::string path = folder + "/" + name;
      holders.push_back(std::make_unique<HoldingProcess>([&](auto hold) {
        const int fd = ::open(path.c_str(), h.flags | O_CLOEXEC);
        if (fd >= 0) h.hold(fd);
        hold(fd >= 0);
        return true;
      }));
      ASSERT_TRUE(holders.back()->Held()) << h.how;
    }

    PlatformLines log;
    std::vector<std::string> saved;
    if (atStart) {
      RecoverInterruptedSetsAndTemporaries(folder, {"GVM"});
    } else {
      saved = {"report", "Doc.qvd", "Held.qvd", "precious.txt"};
      for (const std::string& name : kLookAlikes) saved.push_back(TargetOfTemporaryNameOfAnyBuild(name));
      for (const std::string& target : saved) ASSERT_TRUE(SaveFileSafely(folder + "/" + target, "saved", 5)) << target;
    }
    for (const std::string& name : kept) {
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
      if (name.rfind("precious.txt.", 0) != 0 && name.rfind("Held.qvd.", 0) != 0) {
        std::ifstream in(folder + "/" + name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not ours: " + name);
      }
    }
    std::vector<std::string> removals;
    for (const std::string& name : stale) {
      EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
      removals.push_back("Removed the stale temporary file " + folder + "/" + name);
    }
    std::vector<std::string> lines = log.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, removals);
    std::vector<std::string> all = kept;
    all.insert(all.end(), saved.begin(), saved.end());
    all.push_back("precious.txt");
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(SortedNames(folder), all);
    for (auto it = holders.rbegin(); it != holders.rend(); ++it) EXPECT_TRUE((*it)->Release());
  }
}

// A set that a crash cut short and that its recovery keeps for later keeps
// every file it names; where a kept journal cannot be read, no file of the
// saves' naming goes, since any may be its set's: the same at a start and
// at a save in that folder. A killed run's overlay recording is no set's and
// goes at a start all the same.
TEST(StaleTemporaries, WhatAnInterruptedSetStillNeedsStays) {
  struct Case {
    const char* what;
    bool damaged;
  };
  for (const bool atStart : {true, false})
    for (const Case c : {Case{"a journal another process holds", false}, Case{"a damaged journal", true}}) {
      SCOPED_TRACE(std::string(c.what) + (atStart ? " at a start" : " at a save"));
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
      auto setFiles = [&] {
        return NamesWhere(folder, [](const std::string& name) {
          return IsSetJournalName(name) || TargetOfTemporaryName(name).rfind("Doc.", 0) == 0;
        });
      };
      const std::vector<std::string> before = setFiles();
      ASSERT_GE(before.size(), 4u);
      ASSERT_EQ(NamesWhere(folder, [](const std::string& name) { return IsTemporaryNameOf(name, "Doc.qvd"); }).size(),
                1u);

      if (atStart) {
        RecoverInterruptedSetsAndTemporaries(folder, {"GVM"});
      } else {
        // The set's own new definition waits under a temporary name of the
        // very target saved.
        ASSERT_TRUE(SaveFileSafely(folder + "/Doc.qvd", "saved", 5));
        ASSERT_TRUE(SaveFileSafely(folder + "/Other.qvd", "saved", 5));
      }
      EXPECT_EQ(setFiles(), before);
      EXPECT_EQ(NamesWhere(folder, [](const std::string& name) { return TargetOfTemporaryName(name) == "Other.qvd"; })
                    .size(),
                c.damaged ? 1u : 0u);
      EXPECT_EQ(NamesWhere(folder, IsOverlayTemporary).size(), atStart ? 0u : 1u);
    }
}

}  // namespace
