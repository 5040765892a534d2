// Document sets that a crash cut short while they were put in place are made
// whole when the program starts, in every folder the station writes sets into
// and in the rolling archive below each; nothing else is looked into.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/InterruptedSaves.h"
#include "platform/files/Folders.h"
#include "platform/files/SetJournal.h"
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

}  // namespace
