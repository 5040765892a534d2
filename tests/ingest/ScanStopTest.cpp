// Stopping the scanner from the window: the window keeps answering while
// the scan thread finishes its frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "ingest/GvarScanDisplay.h"
#include "station/MessagePump.h"
#include "tests/ingest/GuiTestSupport.h"
#include "tests/ingest/ScanTestSupport.h"

namespace {

// An image control whose lock is held (by the window, say) until opened.
class HeldDisplay : public IGvarScanDisplay {
 public:
  bool Lock(unsigned timeoutMs) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_asked = true;
    m_changed.notify_all();
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_open; });
  }
  void Unlock() override {}
  void CreateImage(int width, int height, int bitsPerPixel) override {
    m_bitmap.Create(width, height, PLPixelFormat::FromName(bitsPerPixel == 32 ? "X8B8G8R8" : "I8"));
  }
  PLBmp* GetImage() override { return &m_bitmap; }
  void ClearImage() override {}
  void Refresh() override {}
  void ScrollTo(int, int) override {}
  int GetClientHeight() override { return 50; }

  bool WaitUntilAsked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_asked; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_asked = false, m_open = false;
  PLAnyBmp m_bitmap;
};

class ScanStop : public GuiTest {
 protected:
  void SetUp() override {
    SetMessagePumpHook([](int maxCount) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, maxCount);
      return 0;
    });
  }
  void TearDown() override { SetMessagePumpHook(nullptr); }
};

// The scan thread waits for the control's lock, which a message the window
// has yet to handle gives back: Stop handles it while it waits. A Start from
// such a message is refused, or Stop would wait for that scan too.
TEST_F(ScanStop, TheWindowsMessagesAreHandledWhileStopWaitsForTheScanThread) {
  GvarSynthOptions o = WholeFrame();
  o.scans = 4;
  const FrameFile frame(o);
  ASSERT_TRUE(frame.written);
  const std::string& folder = frame.folder.Path();
  const std::string& path = frame.path;
  TestScanner scanner;
  LogCapture log;
  log.Attach(scanner);
  HeldDisplay control;
  ASSERT_TRUE(scanner.Start(2, "", folder, path, 0, 0, 0, 1, nullptr, nullptr, &control));
  ASSERT_TRUE(control.WaitUntilAsked());
  // The whole file is read: only the scan thread is left to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!scanner.Acquire().IsStopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(scanner.Acquire().IsStopped());

  bool stopping = false, handledWhileStopping = false, startRefused = false;
  QTimer::singleShot(0, [&] {
    handledWhileStopping = stopping;
    control.Open();
    startRefused = !scanner.Start(2, "", folder, path, 0, 0, 0, 1, nullptr, nullptr, &control);
  });
  stopping = true;
  scanner.Stop();
  stopping = false;

  EXPECT_TRUE(handledWhileStopping);
  EXPECT_TRUE(startRefused);
  EXPECT_TRUE(scanner.IsStopped());
  EXPECT_EQ(scanner.GetStatusText(), "Idle");
  EXPECT_EQ(log.Count("[SCAN] Scan thread force stopped"), 1);
  EXPECT_EQ(TakeRecords(scanner).size(), 1u);
  // Stopped, it starts again.
  ASSERT_TRUE(scanner.Start(2, "", folder, path, 0, 0, 0, 1, nullptr, nullptr, &control));
  ASSERT_TRUE(WaitUntilStopped(scanner));
  scanner.Stop();
}

}  // namespace
