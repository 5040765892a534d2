// Failures the operator must see on the real window, with no message box
// that would stop an unattended station: a scan that found nothing, a
// missing folder, a quicklook, its overlays or a macro's document that
// could not be made.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>

#include "tests/app/AppTestSupport.h"
#include "ui/ImageControl.h"

namespace {

class WindowFailures : public StationTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    m_level0 = UseLevel0Folder();
  }

  void ScanFile(const std::string& path) {
    m_prompt->m_file = path;
    Click("choose");
    Click("fileStart");
    ASSERT_TRUE(WaitForIngestEnd());
  }
  // The line shows the text once the status timer has been round.
  bool LineShows(const char* line, const std::string& text) {
    return WaitUntil([&] { return Find<QLabel>(line)->text().toStdString() == text; }, 10);
  }
  std::string LineText(const char* line) { return Find<QLabel>(line)->text().toStdString(); }

  std::string m_level0;
};

TEST_F(WindowFailures, ScanThatFindsNoGvarBlockSaysSoAndLeavesNoEarlierImageInView) {
  const std::string good = m_level0 + "/GV_13_good.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(good));
  const std::string empty = m_level0 + "/GV_13_empty.gl0";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  const std::string picture = m_level0 + "/GV_13_picture.gl0";
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));

  for (const std::string& bad : {empty, picture}) {
    ASSERT_NO_FATAL_FAILURE(ScanFile(good));
    ASSERT_TRUE(m_window->LiveView()->HasImage());
    EXPECT_TRUE(LineShows("scanningLine", "Idle"));

    ASSERT_NO_FATAL_FAILURE(ScanFile(bad));
    EXPECT_TRUE(LineShows("scanningLine", "No GVAR blocks found in " + bad)) << LineText("scanningLine");
    EXPECT_EQ(m_lines.Count("[MAIN] No GVAR blocks found in " + bad), 1);
    EXPECT_FALSE(m_window->LiveView()->HasImage()) << bad;
  }
  // The next scan that finds blocks takes the message away.
  ASSERT_NO_FATAL_FAILURE(ScanFile(good));
  EXPECT_TRUE(LineShows("scanningLine", "Idle")) << LineText("scanningLine");
  EXPECT_TRUE(m_prompt->Messages().empty());
}

TEST_F(WindowFailures, MissingFolderOrFileIsNamedWhenStartIsPressed) {
  const std::string missing = m_root.path() + "/unplugged/GVAR";
  m_app->m_level0Folder = missing;
  Click("archiveStart");
  EXPECT_FALSE(m_app->m_ingestBusy);
  EXPECT_TRUE(Find<QPushButton>("archiveStart")->isEnabled());
  EXPECT_TRUE(LineShows("scanningLine", "Level 0 folder not found: " + missing)) << LineText("scanningLine");
  EXPECT_EQ(m_lines.Count("[MAIN] Level 0 folder not found: " + missing), 1);

  ASSERT_NO_FATAL_FAILURE(ScanFile(missing + "/GV_13_a.gl0"));
  EXPECT_TRUE(LineShows("scanningLine", "Folder not found: " + missing)) << LineText("scanningLine");
  ASSERT_NO_FATAL_FAILURE(ScanFile(m_level0 + "/GV_13_gone.gl0"));
  EXPECT_TRUE(LineShows("scanningLine", "Level 0 file not found: " + m_level0 + "/GV_13_gone.gl0"))
      << LineText("scanningLine");
  EXPECT_TRUE(m_prompt->Messages().empty());
}

// A folder in the way of the ".qvd" stands for a disk that takes no more
// files (the tests run as root, so permissions would not stop a write).
TEST_F(WindowFailures, QuicklookOrOverlaysThatCannotBeMadeAreNamedOnTheProcessingLineUntilTheNextSuccess) {
  const std::string file = m_level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  const std::string quicklook = m_level0 + "/GV_13_sample.qvd";

  std::filesystem::create_directories(quicklook);
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  EXPECT_TRUE(LineShows("processingLine", "Could not write the quicklook " + quicklook)) << LineText("processingLine");
  EXPECT_EQ(m_lines.Count("[MAIN] Could not write the quicklook " + quicklook), 1);
  // It stays while nothing new succeeds, also when the status timer goes round.
  WaitUntil([] { return false; }, 1);
  EXPECT_EQ(LineText("processingLine"), "Could not write the quicklook " + quicklook);

  std::filesystem::remove(quicklook);
  const std::string images = m_app->m_imageFolder;
  std::filesystem::remove_all(images);
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  EXPECT_TRUE(LineShows("processingLine", "Could not make the map overlays for " + quicklook))
      << LineText("processingLine");
  EXPECT_EQ(m_lines.Count("[MACR] Could not find the free space of " + images + "/ for the overlay file"), 1);

  std::filesystem::create_directories(images);
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  EXPECT_TRUE(LineShows("processingLine", "Idle")) << LineText("processingLine");
  EXPECT_TRUE(std::filesystem::is_regular_file(quicklook));
  EXPECT_TRUE(m_prompt->Messages().empty());
}

// Processor B's document written where a file stands in the folder's way:
// the macro's failure stays on the Processing line, beside nothing else,
// until that macro's next document is saved.
TEST_F(WindowFailures, MacroDocumentThatCannotBeSavedIsNamedOnTheProcessingLineUntilItIsSaved) {
  const std::string file = m_level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  const std::string blocked = m_root.path() + "/products";
  std::fclose(std::fopen(blocked.c_str(), "wb"));
  GVAR_MACRO_RECORD macro = QuickMacro(128);
  macro.save = 1;
  macro.ownPath = 1;
  macro.outputPath = blocked + "/Gulf";
  ASSERT_TRUE(m_app->m_processorB.AddMacro(macro, false));
  QCheckBox* tick = Find<QCheckBox>("fileTick");
  QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));

  const auto process = [&] {
    ASSERT_NO_FATAL_FAILURE(ScanFile(file));
    ASSERT_TRUE(WaitUntil([&] { return !m_app->m_processorB.IsThreadActive(); }));
  };
  ASSERT_NO_FATAL_FAILURE(process());
  const std::string document = blocked + "/Gulf/quick.qvd";
  const std::string shown = "(quick) Error: Document not saved - " + document;
  EXPECT_TRUE(LineShows("processingLine", shown)) << LineText("processingLine");
  EXPECT_EQ(m_lines.Count("[MACR]   -  Error: Document not saved - " + document), 1);
  WaitUntil([] { return false; }, 1);
  EXPECT_EQ(LineText("processingLine"), shown);

  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked + "/Gulf");
  ASSERT_NO_FATAL_FAILURE(process());
  EXPECT_TRUE(std::filesystem::is_regular_file(document));
  EXPECT_TRUE(LineShows("processingLine", "Idle")) << LineText("processingLine");
  EXPECT_TRUE(m_prompt->Messages().empty());
}

}  // namespace
