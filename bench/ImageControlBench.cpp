// Repainting the image control while it scrolls over a full-disc infra-red
// image, with a scan thread drawing rows into it under the control's lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/QtSupport.h"
#include "ui/ImageControl.h"

namespace {

using bench::EnsureApplication;

// range(0): zoom x 8 (1 = 1/8, 8 = 1, 32 = 4).
void BM_ImageControlRepaintWhileScrolling(benchmark::State& state) {
  EnsureApplication();
  const double zoom = state.range(0) / 8.0;
  const int width = 5209, height = 2708;
  QWidget host;
  auto* control = new CImageControl(&host);
  control->setGeometry(0, 0, 1024, 768);
  control->Initialise();
  control->ShowScrollBars(true, false);
  if (!control->CreateImage(width, height, 8, 0, true, false)) {
    state.SkipWithError("the image could not be created");
    return;
  }
  PLBYTE** lines = control->GetImage()->GetLineArray();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) lines[y][x] = PLBYTE((x ^ y) & 0xff);
  control->SetZoom(zoom, true, false);
  QImage target(control->size(), QImage::Format_RGB32);

  // The scan thread draws one row after another, as a live scan does.
  std::atomic<bool> stop{false};
  // Both threads reach these counters, so they are atomic; the main thread reads them for the
  // report only after the join.
  std::atomic<long> locks{0};
  std::atomic<long long> waitedNs{0}, longestNs{0};
  std::thread scan([&] {
    int row = 0;
    while (!stop) {
      const auto t0 = std::chrono::steady_clock::now();
      // An attempt that gets no lock goes back to the test of stop, and its wait is left out of
      // the mean and the maximum.
      if (!control->Lock(5000)) continue;
      const long long ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      waitedNs += ns;
      // Only this thread stores the maximum, so the separate compare and store cannot lose a
      // larger value.
      if (ns > longestNs) longestNs = ns;
      ++locks;
      PLBYTE** l = control->GetImage()->GetLineArray();
      // The sum wraps at 256, so row 200 at x = 100 stores 44.
      for (int x = 0; x < width; ++x) l[row][x] = PLBYTE(row + x);
      control->Unlock();
      // Refresh comes after Unlock, so the lock is held only while the row is drawn.
      control->Refresh();
      row = (row + 1) % height;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  const RECT z = control->GetZoomedRect();
  const RECT v = control->GetViewRect();
  // At zoom 1/8 the image is about 651 by 338, smaller than the 1024 by 768 control; the floor of
  // 1 keeps the modulo below from a zero or negative divisor.
  const int rangeX = std::max<int>(1, z.right - (v.right - v.left)), rangeY = std::max<int>(1, z.bottom - (v.bottom - v.top));
  long repaints = 0;
  int step = 0;
  for (auto _ : state) {
    // The offsets wrap within the range: with rangeX 4000, step 100 gives 3700 and step 110 gives
    // 70.
    control->ScrollTo((step * 37) % rangeX, (step * 23) % rangeY, false, false, true);
    control->render(&target);
    ++step;
    ++repaints;
    if (step % 16 == 0) QCoreApplication::processEvents();
  }
  // The thread uses locals by reference, so it must end before they go out of scope; destroying a
  // joinable std::thread would also terminate the program.
  stop = true;
  scan.join();
  QCoreApplication::processEvents();
  state.counters["repaints_per_s"] = benchmark::Counter(double(repaints), benchmark::Counter::kIsRate);
  state.counters["scan_lock_wait_mean_ms"] = locks ? waitedNs / 1e6 / double(locks) : 0.0;
  state.counters["scan_lock_wait_max_ms"] = longestNs / 1e6;
  state.counters["scan_rows"] = double(locks);
}
// Wall-clock time makes the repaint rate include time spent blocked, which the main thread's CPU
// time would miss.
BENCHMARK(BM_ImageControlRepaintWhileScrolling)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
