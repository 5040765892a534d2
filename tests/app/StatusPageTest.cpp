// The Status page: the quality chart pixel for pixel, the block table and
// texts after a real file scan, and the receiver status dialog it opens.
#include "app/GvarStatus.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <cmath>
#include <limits>

#include "app/ReceiverStatusDlg.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Checks every pixel of the chart: white frame and gaps; in rows 1 to 49 each
// bar is light grey above its first dark row and dark grey from there down.
void ExpectChart(const QImage& image, const std::array<int, 24>& firstDarkRow) {
  ASSERT_EQ(image.width(), 145);
  ASSERT_EQ(image.height(), 51);
  const QRgb white = qRgb(255, 255, 255), dark = qRgb(100, 100, 100), light = qRgb(240, 240, 240);
  int wrong = 0;
  for (int y = 0; y < 51; ++y) {
    for (int x = 0; x < 145; ++x) {
      QRgb expected = white;
      if (y >= 1 && y <= 49 && x % 6 != 0) expected = y >= firstDarkRow[x / 6] ? dark : light;
      const QRgb actual = image.pixel(x, y) & 0xFFFFFF;
      if (actual != (expected & 0xFFFFFF) && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << actual << " not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(QualityChart, DrawsEachHourAsABarFromItsGaugeValue) {
  // Gauge value and the first dark row: bar height 49 - int(v x 0.49), kept to 1..49.
  struct Case {
    double value;
    int firstDarkRow;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.0, 1},    // no block missing: a full bar
      {100.0, 49}, // all missing, or an hour never reached: one pixel
      {50.0, 25},  // int(24.5) = 24, height 25
      {2.04, 1},   // 0.9996 still counts as 0
      {2.05, 2},   // 1.0045 counts as 1
      {99.9, 49},  // height 1 by the formula already
      {85.0, 42},  // 15 % missing: int(41.65) = 41, height 8
      {-5.0, 1},   // damaged values stay inside the chart
      {250.0, 49},
      {nan, 49},
  };
  std::array<double, 24> history;
  history.fill(100.0);
  std::array<int, 24> rows;
  rows.fill(49);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Placed left to right from the oldest hour, and again from the newest.
    history[i] = cases[i].value;
    rows[i] = cases[i].firstDarkRow;
    history[23 - i] = cases[i].value;
    rows[23 - i] = cases[i].firstDarkRow;
  }
  QImage image(145, 51, QImage::Format_RGB32);
  image.fill(Qt::black);
  CGvarStatus::DrawQualityChart(history, &image);
  ExpectChart(image, rows);
}

class StatusPage : public StationTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    m_level0 = UseLevel0Folder();
  }
  void ShowStatus() {
    Find<QTabBar>("pageTabs")->setCurrentIndex(CTessmirDlg::StatusPage);
    ASSERT_TRUE(Find<QWidget>("statusPage")->isVisible());
  }
  QString Text(const char* name) { return Find<QLabel>(name)->text(); }
  CGvarStatus* Page() { return Find<CGvarStatus>("statusPage"); }

  std::string m_level0;
};

TEST_F(StatusPage, BeforeAnyIngestEveryBarIsOnePixelHigh) {
  ShowStatus();
  std::array<int, 24> rows;
  rows.fill(49);
  ExpectChart(Page()->QualityImage(), rows);
  // The label shows the same image.
  ExpectChart(Find<QLabel>("qualityChart")->pixmap().toImage(), rows);
}

TEST_F(StatusPage, AFileScanFillsTheBlockTableAndTheImageTexts) {
  const std::string file = m_level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  ShowStatus();

  std::array<DWORD, 32> counters{};
  ASSERT_TRUE(m_app->m_scanner.GetBlockIdCounters(&counters));
  std::array<DWORD, 31> widths{};
  ASSERT_TRUE(m_app->m_scanner.GetLineDocumentationTable(&widths));
  ASSERT_GT(counters[1], 0u);
  DWORD largest = 0;
  for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}) {
    EXPECT_EQ(Text(("count" + std::to_string(id)).c_str()), QString("%1 ").arg(counters[id])) << id;
    if (id <= 10) largest = std::max<DWORD>(largest, 8 * counters[id]);
  }
  for (int id = 1; id <= 10; ++id)
    EXPECT_EQ(Text(("pixels" + std::to_string(id)).c_str()), QString("%1 ").arg(widths[id - 1])) << id;
  EXPECT_EQ(Text("totalGoodLines"), QString("%1 ").arg(largest));
  // Blocks 12 to 14 have no row.
  for (const char* hidden : {"count12", "count13", "count14"})
    EXPECT_EQ(Page()->findChild<QLabel*>(hidden), nullptr) << hidden;

  EXPECT_EQ(Text("lines"), " 1-128 (128)");
  EXPECT_EQ(Text("imagePixels"), " 1-600 (600)");
  EXPECT_EQ(Text("spacecraft"), " " + QString::fromStdString(m_window->SpacecraftText()));
  EXPECT_EQ(Text("time"), " " + QString::fromStdString(m_window->ImageTimeText()));
  EXPECT_FALSE(m_window->ImageTimeText().empty());
  EXPECT_EQ(Find<QPlainTextEdit>("blockReport")->toPlainText(),
            QString::fromStdString(m_window->BlockReport()).replace("\r\n", "\n"));
}

TEST_F(StatusPage, ReceiverStatusOpensTheDialogForTheConfiguredReceiver) {
  ShowStatus();
  // The default receiver (type 6) is only configured: its status needs no port.
  CReceiverStatusDlg* shown = nullptr;
  QString text;
  QTimer poll;
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<CReceiverStatusDlg*>(modal);
    if (dialog) {
      shown = dialog;
      text = QString::fromStdString(dialog->GetStatusText());
    }
    // Whatever comes up is closed in the end, so that a failure cannot hang the test.
    if (modal && (text.contains("GTI") || ++polls > 1000)) qobject_cast<QDialog*>(modal)->reject();
  });
  poll.start(10);
  Click("receiverStatus");
  poll.stop();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(text.contains("GTI Electronics")) << text.toStdString();
}

}  // namespace
