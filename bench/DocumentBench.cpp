// The quicklook image document of a synthesised GOES 13 full-disc infra-red
// frame: enhancement, overlay metafile, image and data views, information,
// enhancement and definition files, as the main window saves it after each
// frame, against the bare file scan of the same frame in the same run
// (save_speed_of_scan: the scan's time over the save's, higher is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/BenchSupport.h"
#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarmacros.h"

namespace {

void BM_QuicklookDocumentFullDisc(benchmark::State& state) {
  static bench::SynthLevel0File file(bench::FullDiscOptions(), "GV_13_00001108320000120836_75.gl0");
  if (!file.Ok()) {
    state.SkipWithError("could not write the synthesised frame");
    return;
  }
  bench::PlainRead(file.Path());
  double scanSeconds = 0.0, saveSeconds = 0.0, peakMB = 0.0, documentMB = 0.0;
  for (auto _ : state) {
    CGvarscan scanner;
    PLAnyBmp display, copy, product;
    const auto scanStart = std::chrono::steady_clock::now();
    if (!scanner.Start(2, "", file.Folder(), file.Path(), 0, 0, 0, 4, &copy, &display, nullptr)) {
      state.SkipWithError("scan did not start");
      return;
    }
    while (!scanner.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scanSeconds = bench::Seconds(scanStart);
    scanner.Stop();
    FILESNODE* record = nullptr;
    if (!scanner.GetFinishedImage(&record)) {
      state.SkipWithError("the scan gave no finished image");
      return;
    }
    const std::string folder = file.Folder() + "/Images";
    std::filesystem::create_directories(folder);
    const bool peakReset = bench::ResetPeakMemory();
    const auto saveStart = std::chrono::steady_clock::now();
    CGvarmacros processor;
    processor.Attach(file.Folder(), folder, folder, file.Folder(), nullptr, &copy, &product, &scanner, nullptr,
                     nullptr);
    CEnhancement enhancement;
    enhancement.Enhance(ENHANCE_MINMAX, &copy, &product);
    processor.MakeOverlayMetafile(record);
    std::string out, documentFolder = folder;
    const bool saved = processor.SaveImage(true, &documentFolder, "Quicklook.qvd", &out, record);
    saveSeconds = bench::Seconds(saveStart);
    peakMB = peakReset ? bench::PeakMemoryMB() : 0.0;
    delete record;
    if (!saved) {
      state.SkipWithError("the document was not saved");
      return;
    }
    documentMB = 0.0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) documentMB += entry.file_size() / 1e6;
    state.SetIterationTime(saveSeconds);
  }
  state.counters["scan_s"] = scanSeconds;
  state.counters["save_s"] = saveSeconds;
  state.counters["save_speed_of_scan"] = scanSeconds / saveSeconds;
  state.counters["document_MB"] = documentMB;
  state.counters["save_peak_RSS_MB"] = peakMB > 0.0 ? peakMB : bench::PeakMemoryMB();
}
BENCHMARK(BM_QuicklookDocumentFullDisc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
