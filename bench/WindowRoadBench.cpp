// The window's road for a synthesised GOES 13 full-disc frame, as the main
// window takes it in a file scan: the scan in the default RGB view (red and
// green channel 1, blue channel 4) into the live image control with the copy
// bitmap, the UI thread answering the control's repaints meanwhile, then the
// post-processing's data copy, quicklook image, overlay metafile and
// quicklook document. Beside it in the same run the bare file scan (grey, no
// control, no copy). window_speed_of_scan is the bare scan's time over the
// road's (higher is better; goal at least 1 / 1.5). Medians of five.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/QtSupport.h"
#include "imaging/PLDIBSection.h"
#include "ingest/Gvarmacros.h"
#include "ui/ImageControl.h"

namespace {

struct WindowRoad {
  double seconds = -1.0, scanSeconds = 0.0, overlaySeconds = 0.0, saveSeconds = 0.0, peakMB = 0.0;
};

WindowRoad RunWindowRoad(const bench::SynthLevel0File& file, const std::string& folder) {
  WindowRoad run;
  QWidget host;
  auto* liveView = new CImageControl(&host);
  liveView->setGeometry(0, 0, 605, 638);
  liveView->Initialise();
  auto* recentView = new CImageControl(&host);
  recentView->setGeometry(0, 0, 605, 638);
  recentView->Initialise();
  PLDIBSection copy, dataCopy;
  CGvarscan scanner;
  CGvarmacros processorA;
  processorA.Attach(file.Folder(), folder, folder, file.Folder(), nullptr, &dataCopy, nullptr, &scanner, nullptr,
                    recentView);

  const bool peakReset = bench::ResetPeakMemory();
  const auto start = std::chrono::steady_clock::now();
  if (!scanner.Start(2, "", file.Folder(), file.Path(), 1, 1, 4, 0, &copy, liveView->GetImage(), liveView))
    return run;
  while (!scanner.IsStopped()) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.scanSeconds = bench::Seconds(start);
  scanner.Stop();
  FILESNODE* record = nullptr;
  if (!scanner.GetFinishedImage(&record)) return run;

  // The post-processing's data copy, then the quicklook as the window makes it.
  dataCopy.Create(copy.GetWidth(), copy.GetHeight(), copy.GetPixelFormat());
  dataCopy.CopyPixelsFrom(copy);
  if (recentView->Lock(5000)) {
    if (recentView->CreateImage(dataCopy.GetWidth(), dataCopy.GetHeight(), dataCopy.GetBitsPerPixel(), RGB(0, 0, 0),
                                true, false))
      processorA.GetEnhancement().Enhance(ENHANCE_MINMAX, &dataCopy, recentView->GetImage());
    recentView->Unlock();
  }
  recentView->SetOverlayMetafile(nullptr, false, false, false);
  const auto overlayStart = std::chrono::steady_clock::now();
  processorA.MakeOverlayMetafile(record);
  run.overlaySeconds = bench::Seconds(overlayStart);
  recentView->SetOverlayMetafile(processorA.GetOverlayMetafile(), false, true, true);
  std::string saveFolder = folder, path;
  const auto saveStart = std::chrono::steady_clock::now();
  const bool saved = processorA.SaveImage(true, &saveFolder, "GV_13_00001108320000120836_75.qvd", &path, record);
  run.saveSeconds = bench::Seconds(saveStart);
  QCoreApplication::processEvents();
  run.seconds = bench::Seconds(start);
  run.peakMB = peakReset ? bench::PeakMemoryMB() : 0.0;
  recentView->SetOverlayMetafile(nullptr, false, false, false);
  delete record;
  if (!saved) run.seconds = -1.0;
  return run;
}

void BM_WindowRoadFullDisc(benchmark::State& state) {
  bench::EnsureApplication();
  static bench::SynthLevel0File file(bench::FullDiscOptions(), "GV_13_00001108320000120836_75.gl0");
  if (!file.Ok()) {
    state.SkipWithError("could not write the synthesised frame");
    return;
  }
  bench::PlainRead(file.Path());  // the page cache holds the file for both
  const std::string folder = file.Folder() + "/Images";
  std::filesystem::create_directories(folder);
  double bareSeconds = 0.0;
  WindowRoad road;
  for (auto _ : state) {
    bareSeconds = bench::BareFileScan(file);
    road = RunWindowRoad(file, folder);
    if (bareSeconds < 0.0 || road.seconds < 0.0) {
      state.SkipWithError("the bare scan or the window's road did not run");
      return;
    }
    state.SetIterationTime(road.seconds);
  }
  state.counters["scan_s"] = bareSeconds;
  state.counters["window_s"] = road.seconds;
  state.counters["window_scan_s"] = road.scanSeconds;
  // Two parts of the post-processing, times (lower is better).
  state.counters["window_overlay_s"] = road.overlaySeconds;
  state.counters["window_save_s"] = road.saveSeconds;
  state.counters["window_peak_RSS_MB"] = road.peakMB;
  state.counters["window_speed_of_scan"] = bareSeconds / road.seconds;
}
BENCHMARK(BM_WindowRoadFullDisc)->Apply(bench::MediansOfFive);

}  // namespace
