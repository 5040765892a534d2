// Document sets that a crash cut short while they were put in place are made
// whole when the program starts, in every folder the station writes sets into
// and in the rolling archive below each; nothing else is looked into.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/InterruptedSaves.h"
#include "platform/files/Folders.h"
#include "platform/files/SetJournal.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/CrashedSet.h"

namespace {

using namespace crashed_set;

bool HasJournal(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (IsSetJournalName(e.path().filename())) return true;
  return false;
}

using InterruptedSaves = StationTest;

TEST_F(InterruptedSaves, StartUpFinishesTheSetsOfEveryOutputFolderAndItsArchive) {
  const std::string level0 = m_home + "/Brenlow/Data/GVAR", images = m_home + "/Brenlow/Images";
  const std::string products = m_root.path() + "/products", elsewhere = m_root.path() + "/elsewhere";
  GVAR_MACRO_RECORD macro;
  macro.name = "Own folder";
  macro.ownPath = 1;
  macro.outputPath = products;
  {
    CGvarmacros processor;
    processor.SetDataFolder(ApplicationDataFolder());
    ASSERT_TRUE(processor.AddMacro(macro, false));
    ASSERT_TRUE(processor.SaveMacros());
  }
  const std::vector<std::string> recovered = {level0,
                                              level0 + "/Weekly/3 Wednesday",
                                              images,
                                              images + "/Yearly/01 January/Day 01",
                                              products,
                                              products + "/Monthly/Day 02"};
  // Not folders of the station's sets: another folder below an output
  // folder, and one that a link in the archive leads to.
  const std::vector<std::string> untouched = {images + "/Other", elsewhere};
  for (const std::string& folder : recovered) std::filesystem::create_directories(folder);
  for (const std::string& folder : untouched) std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(elsewhere, level0 + "/Weekly/4 Thursday");
  for (const std::vector<std::string>* list : {&recovered, &untouched})
    for (const std::string& folder : *list) {
      ASSERT_TRUE(WriteSet(folder, 1));
      ASSERT_TRUE(LeaveCrashedSet(folder, 2, 1 + 6 + 3)) << folder;
      ASSERT_EQ(SetGeneration(folder), -2) << folder;
    }
  std::ofstream(level0 + "/operator notes.txt") << "kept";

  Start();
  for (const std::string& folder : recovered) {
    EXPECT_EQ(SetGeneration(folder), 2) << folder;
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>()) << folder;
    EXPECT_EQ(m_lines.Count("Interrupted save of " + folder + "/Doc.qvd finished: its new files are in place"), 1)
        << folder;
  }
  for (const std::string& folder : untouched) {
    EXPECT_EQ(SetGeneration(folder), -2) << folder;
    EXPECT_TRUE(HasJournal(folder)) << folder;
  }
  EXPECT_TRUE(std::filesystem::exists(level0 + "/operator notes.txt"));

  // What start-up left, the next save in that folder finishes.
  CSafeFile next;
  ASSERT_TRUE(next.Open(images + "/Other/Doc.qvd"));
  next.Discard();
  EXPECT_EQ(SetGeneration(images + "/Other"), 2);
  EXPECT_FALSE(HasJournal(images + "/Other"));
}

// Saves that a kill cut short before their commit began leave their
// temporary files; the next start removes them from every folder the
// station writes into, and leaves a save still under way in another
// process, files whose names only look like one, and another user's.
TEST_F(InterruptedSaves, StartUpRemovesTheTemporariesOfSavesKilledBeforeTheirCommit) {
  const std::string level0 = m_home + "/Brenlow/Data/GVAR", images = m_home + "/Brenlow/Images";
  const std::string period = images + "/Weekly/3 Wednesday";
  const std::string cineSat = "GOES13_IR107_0000000100000002000_2612152100";
  std::filesystem::create_directories(period);
  std::filesystem::create_directories(level0);
  ASSERT_TRUE(LeaveStagedFiles(images, {"D1.qvd", "D1.inf", cineSat + ".pgm", cineSat + ".cal"}, {"GVM"}));
  ASSERT_TRUE(LeaveStagedFiles(period, {"D1 [21-00].qvd", cineSat + "[21-00].pgm"}));
  ASSERT_TRUE(LeaveStagedFiles(level0, {"GV_13.qvd"}));
  StagingProcess live(images + "/Live.qvd");
  ASSERT_TRUE(live.Staged());
  std::vector<std::string> kept = {images + "/D1.qvd.part.tmp", level0 + "/GV_13.qvd.copy.tmp"};
  // Names users and other programs give their files, which the saves'
  // temporaries once had.
  for (const std::string& folder : {images, period})
    for (const char* name : {"report.2024.tmp", "notes.1.tmp", "draft.FFFFFFFF.tmp", "backup.20241231.tmp",
                             "settings.json.48213.tmp", ".hidden.1.tmp", "with space.2.tmp"})
      kept.push_back(folder + "/" + name);
  if (::geteuid() == 0) kept.push_back(images + "/" + TempFileName("Theirs.qvd.", 0x1A2B));
  for (const std::string& path : kept) std::ofstream(path) << "not a stale temporary of ours";
  if (::geteuid() == 0) ASSERT_EQ(::chown(kept.back().c_str(), 65534, 65534), 0);
  std::vector<std::string> stale;
  for (const std::string& folder : {images, period, level0})
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file() && std::find(kept.begin(), kept.end(), e.path().string()) == kept.end() &&
          e.path().filename().string().rfind("Live.qvd.", 0) != 0)
        stale.push_back(e.path());
  ASSERT_EQ(stale.size(), 4u + 1 + 2 + 1);

  Start();
  for (const std::string& path : stale) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(m_lines.Count("Removed the stale temporary file " + path), 1) << path;
  }
  for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(live.Release());
  EXPECT_TRUE(std::filesystem::exists(images + "/Live.qvd"));
}

}  // namespace
