// The scan thread draws a synthesised file scan into a shown control
// through the scanner's display interface.
#include <gtest/gtest.h>

#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <cmath>
#include <mutex>

#include "UiTestSupport.h"
#include "tests/ingest/ScanTestSupport.h"

namespace {

// Qt's own complaints about widgets used off their thread.
std::mutex g_messagesMutex;
std::vector<std::string> g_messages;
void CollectMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (text.contains("does not support raise")) return;
  std::lock_guard<std::mutex> lock(g_messagesMutex);
  g_messages.push_back(text.toStdString());
}

// Scans the frame from a file with `control` as the display, keeping the UI
// thread's event loop running until the scan thread stops.
void ScanInto(CImageControl* control, const GvarSynthOptions& options, CGvarSynth* synth) {
  TempFolder folder;
  const std::string path = folder.File("stream.gl0");
  ASSERT_TRUE(synth->WriteFile(path));
  TestScanner scanner;
  ASSERT_TRUE(scanner.Start(2, "", folder.Path(), path, 0, 0, 0, 1, nullptr, nullptr, control));
  EXPECT_TRUE(QTest::qWaitFor([&] { return scanner.IsStopped(); }, 120000));
  scanner.Stop();
  TakeRecords(scanner);
  QCoreApplication::processEvents();
}

// The painted view shows the bitmap the scanner drew, at the control's scroll.
void ExpectPaintedAsBitmap(CImageControl* c) {
  const QImage shot = Rendered(c);
  const RECT v = c->GetViewRect();
  PLBmp* bmp = c->GetImage();
  int checked = 0;
  for (int y = v.top; y < v.bottom; y += 3)
    for (int x = v.left; x < v.right; x += 11) {
      const POINT ip = c->ClientToImage(POINT{x, y}, true);
      const int grey = bmp->GetLineArray()[ip.y][ip.x];
      ASSERT_EQ(shot.pixel(x, y), qRgb(grey, grey, grey)) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 100);
}

}  // namespace

TEST(ImageControlScan, AFileScanDrawsIntoTheControlFromTheScanThread) {
  ControlHost host(320, 120);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  QLineEdit* scrollY = host.Report(12);
  g_messages.clear();
  QtMessageHandler previous = qInstallMessageHandler(CollectMessages);
  GvarSynthOptions o = WholeFrame();
  CGvarSynth synth(o);
  ScanInto(c, o, &synth);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();

  ASSERT_NE(c->GetImage(), nullptr);
  EXPECT_EQ(c->GetImageSize().cx, 600);
  EXPECT_EQ(c->GetImageSize().cy, 223);
  // The scanner followed the newest row, counting rows from the client
  // height it read before the image (and its scroll bars) existed: 120.
  EXPECT_EQ(c->GetScrollPosition().y, 223 - 120);
  EXPECT_EQ(scrollY->text().toInt(), 223 - 120);
  // The scroll bar on the UI thread followed too.
  for (QScrollBar* bar : c->findChildren<QScrollBar*>()) {
    if (bar->orientation() == Qt::Vertical) {
      EXPECT_TRUE(bar->isVisible());
      EXPECT_EQ(bar->value(), 223 - 120);
    }
  }
  // What the scanner drew is the frame, and what is painted is what it drew.
  const int line = 120;
  const int row = int(line / (128.0 / 223.0));
  EXPECT_EQ(c->GetImage()->GetLineArray()[row][300], synth.VisibleSample(line, 300) / 4);
  ExpectPaintedAsBitmap(c);
}

TEST(ImageControlScan, TheScanThreadWaitsForTheLockWhileTheUiHoldsIt) {
  ControlHost host(320, 120);
  CImageControl* c = host.control;
  GvarSynthOptions o = WholeFrame();
  o.scans = 4;
  CGvarSynth synth(o);
  TempFolder folder;
  const std::string path = folder.File("stream.gl0");
  ASSERT_TRUE(synth.WriteFile(path));
  TestScanner scanner;
  // The UI holds the control's lock: the scan thread can draw nothing until
  // it is let go, and the image it then creates is the scanner's.
  ASSERT_TRUE(c->Lock(5000));
  ASSERT_TRUE(scanner.Start(2, "", folder.Path(), path, 0, 0, 0, 1, nullptr, nullptr, c));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c->GetImage(), nullptr);
  c->Unlock();
  EXPECT_TRUE(QTest::qWaitFor([&] { return scanner.IsStopped(); }, 120000));
  scanner.Stop();
  EXPECT_NE(c->GetImage(), nullptr);
}

// Under a real X server (Xvfb): the control in a real window while the scan
// thread draws into it. Run by the test below in a child process.
TEST(ImageControlScan, DISABLED_InARealWindowUnderX) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ControlHost host(400, 150);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  GvarSynthOptions o = WholeFrame();
  CGvarSynth synth(o);
  g_messages.clear();
  QtMessageHandler previous = qInstallMessageHandler(CollectMessages);
  ScanInto(c, o, &synth);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  ASSERT_NE(c->GetImage(), nullptr);
  EXPECT_EQ(c->GetScrollPosition().y, 223 - 150);
  ExpectPaintedAsBitmap(c);
  // For looking only.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(host.dialog->winId()).save(QStringLiteral(HALVANE_BINARY_DIR "/ui-scan-xvfb.png"));
}

TEST(ImageControlScan, AFileScanShowsInARealWindowUnderXvfb) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  // The X and D-Bus client libraries keep allocations to the end of a process.
  TempFolder folder;
  const std::string suppressions = folder.File("lsan.supp");
  if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
    std::fputs("leak:libdbus-1.so\nleak:libxcb\nleak:libX11\nleak:libfontconfig\n", f);
    std::fclose(f);
  }
  env.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + suppressions));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("xvfb-run", {"-a", "-s", "-screen 0 800x600x24", QCoreApplication::applicationFilePath(),
                           "--gtest_also_run_disabled_tests",
                           "--gtest_filter=ImageControlScan.DISABLED_InARealWindowUnderX"});
  ASSERT_TRUE(child.waitForStarted(10000)) << "xvfb-run is missing";
  ASSERT_TRUE(child.waitForFinished(240000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
