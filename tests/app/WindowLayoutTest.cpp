// The main window keeps one size on every page and view, fits a 1280 x 1024
// screen, and long texts are cut or wrapped instead of widening it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTabBar>

#include "ingest/FilesNode.h"
#include "tests/app/AppTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace {

class WindowLayout : public StationTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_level0 = UseLevel0Folder();
  }

  // Clicks a tab where it is drawn, as the operator does.
  void ClickTab(const char* bar, int index) {
    QTabBar* tabs = Find<QTabBar>(bar);
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(index).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(tabs->currentIndex(), index) << bar;
  }

  // The frame's size as "width x height", readable in a failure.
  std::string Frame() {
    QCoreApplication::processEvents();
    const QSize size = m_window->frameGeometry().size();
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
  }

  // Where every tab of both bars lies on the screen.
  std::vector<std::string> TabPlaces() {
    std::vector<std::string> places;
    for (const char* name : {"pageTabs", "viewTabs"}) {
      QTabBar* tabs = Find<QTabBar>(name);
      for (int i = 0; i < tabs->count(); ++i) {
        const QRect r = tabs->tabRect(i).translated(tabs->mapToGlobal(QPoint(0, 0)));
        places.push_back(tabs->tabText(i).toStdString() + " at " + std::to_string(r.x()) + "," +
                         std::to_string(r.y()) + " " + std::to_string(r.width()) + " x " +
                         std::to_string(r.height()));
      }
    }
    return places;
  }

  std::string m_level0;
};

TEST_F(WindowLayout, EveryPageAndViewKeepsTheWindowsSizeWithinA1280By1024Screen) {
  const std::string start = Frame();
  EXPECT_LE(m_window->frameGeometry().width(), 1280);
  EXPECT_LE(m_window->frameGeometry().height(), 1024);
  const std::vector<std::string> tabs = TabPlaces();

  // A scanned frame fills the read-outs, the Status page and the Text view.
  GvarSynthOptions frame = SmallFrame();
  frame.texts = {{10, std::string(400, 'W')}};
  const std::string file = m_level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(frame).WriteFile(file));
  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  ASSERT_NE(m_window->CurrentImage(), nullptr);

  // Long texts on the status lines, as failures name files there.
  m_window->SetProcessingStatus("Could not write the quicklook " + std::string(300, 'x') + ".qvd");
  EXPECT_EQ(Frame(), start);

  for (int view : {1, 2, 0, 1}) {
    ASSERT_NO_FATAL_FAILURE(ClickTab("viewTabs", view));
    EXPECT_EQ(Frame(), start) << "view " << view;
  }
  // Read-outs of the cursor over the quicklook.
  CImageControl* recent = m_window->RecentView();
  const POINT client = recent->ImageToClient(POINT{300, 113}, false, false);
  Move(recent, QPoint(client.x, client.y));
  ASSERT_TRUE(WaitUntil([&] { return !Find<QLabel>("rValue")->text().isEmpty(); }, 10));
  EXPECT_EQ(Frame(), start);

  for (int page : {1, 2, 0, 1}) {
    ASSERT_NO_FATAL_FAILURE(ClickTab("pageTabs", page));
    EXPECT_EQ(Frame(), start) << "page " << page;
    for (int view : {0, 1, 2}) {
      ASSERT_NO_FATAL_FAILURE(ClickTab("viewTabs", view));
      EXPECT_EQ(Frame(), start) << "page " << page << ", view " << view;
      // What the page and view need still fits: nothing is squeezed below its minimum.
      const QSize needed = m_window->layout()->totalMinimumSize();
      EXPECT_LE(needed.width(), m_window->width()) << "page " << page << ", view " << view;
      EXPECT_LE(needed.height(), m_window->height()) << "page " << page << ", view " << view;
      for (QWidget* column : {Find<QWidget>("pageColumn"), Find<QWidget>("viewColumn")}) {
        ASSERT_NE(column, nullptr);
        const QSize least = column->layout()->totalMinimumSize();
        EXPECT_LE(least.width(), column->width()) << column->objectName().toStdString();
        EXPECT_LE(least.height(), column->height()) << column->objectName().toStdString();
      }
    }
  }
  // Nothing moved under the mouse.
  EXPECT_EQ(TabPlaces(), tabs);
}

}  // namespace
