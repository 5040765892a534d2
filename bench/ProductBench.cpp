// The products of post-ingest macros on a synthesised GOES 13 full-disc
// frame: a document macro with overlays, legends, an archive copy and a
// rolling animation, and a CineSat macro with its archive copy. Each runs
// through the macro processor (re-scan, then the product) beside the bare
// re-scan of the same file and region and the bare file scan (grey, 600
// columns) in the same run, with times and peak resident memory; medians of
// five. road_speed_of_rescan: the re-scan's time over the road's (goal for
// the document road at least 0.5); rescan_speed_of_scan: the bare file
// scan's time over the re-scan's (goal for the CineSat re-scan at least 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/QtSupport.h"
#include "imaging/PLDIBSection.h"
#include "ingest/Gvarmacros.h"

namespace {

using bench::PeakMemoryMB;
using bench::ResetPeakMemory;
using bench::Seconds;

// Times the product alone, apart from the re-scan before it.
class TimedProcessor : public CGvarmacros {
 public:
  void MakeProduct() override {
    const auto start = std::chrono::steady_clock::now();
    CGvarmacros::MakeProduct();
    productSeconds += Seconds(start);
  }
  double productSeconds = 0.0;
};

struct Run {
  double seconds = -1.0, productSeconds = 0.0, peakMB = 0.0, writtenMB = 0.0;
};

// What the products left in a folder tree.
double FolderMB(const std::string& folder) {
  double bytes = 0.0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) bytes += static_cast<double>(e.file_size(ec));
  return bytes / 1e6;
}

// The whole disc: 20,836 columns at a quarter, lines enough to cover it.
GVAR_MACRO_RECORD FullDiscMacro(const std::string& name, int outputType) {
  GVAR_MACRO_RECORD m;
  m.name = name;
  m.enabled = 1;
  m.firstLine = 1;
  m.lastLine = 10832;
  m.firstPixel = 1;
  m.lastPixel = 20836;
  m.width = 5209;
  m.height = 4734;
  m.save = 1;
  m.archiveType = 1;
  m.outputType = static_cast<std::int16_t>(outputType);
  if (outputType == 0) {
    m.redChannel = m.greenChannel = m.blueChannel = m.greyChannel = 1;
    m.enhancementType = ENHANCE_MINMAX;
    m.overlay = 1;
    m.legends = 1;
    m.animation = 1;
    m.frameSource = 1;
    m.frameDivisor = 4;
    m.maximumFrames = 24;
  } else {
    m.redChannel = m.greenChannel = m.blueChannel = m.greyChannel = 4;
  }
  return m;
}

Run BareReScan(const bench::SynthLevel0File& file, const GVAR_MACRO_RECORD& macro) {
  Run run;
  const bool peakReset = ResetPeakMemory();
  CGvarscan scanner;
  PLDIBSection work;
  const auto start = std::chrono::steady_clock::now();
  if (!scanner.StartMacroScan(std::string(), file.Path(), macro.ToScan(), &work)) return run;
  while (scanner.IsThreadActive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  FILESNODE* record = nullptr;
  const bool finished = scanner.GetFinishedImage(&record);
  run.seconds = finished ? Seconds(start) : -1.0;
  delete record;
  run.peakMB = peakReset ? PeakMemoryMB() : 0.0;
  return run;
}

Run ProductRoad(const bench::SynthLevel0File& file, const GVAR_MACRO_RECORD& macro) {
  Run run;
  const std::string images = file.Folder() + "/Images", cinesat = file.Folder() + "/CineSat";
  std::filesystem::create_directories(images);
  std::filesystem::create_directories(cinesat);
  const bool peakReset = ResetPeakMemory();
  TimedProcessor processor;
  PLDIBSection work, product;
  processor.Attach(file.Folder(), images, cinesat, file.Folder(), nullptr, &work, &product, nullptr, nullptr, nullptr);
  processor.AddMacro(macro, false);
  FILESNODE record;
  record.currentLevel0Path = file.Path();
  const auto start = std::chrono::steady_clock::now();
  processor.QueueImage(record);
  while (processor.IsThreadActive() || processor.GetQueuedCount() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.seconds = Seconds(start);
  run.productSeconds = processor.productSeconds;
  run.peakMB = peakReset ? PeakMemoryMB() : 0.0;
  run.writtenMB = FolderMB(macro.outputType == 0 ? images : cinesat);
  return run;
}

void ProductBenchmark(benchmark::State& state, int outputType) {
  bench::EnsureApplication();  // legends need fonts
  // The macros run on the frame just received, as at a station: its archive
  // copy is dated on the day its document is saved.
  static const GvarSynthOptions options = [] {
    GvarSynthOptions o = bench::FullDiscOptions();
    o.startTime = static_cast<std::int64_t>(std::time(nullptr)) - 60;
    return o;
  }();
  static bench::SynthLevel0File file(options, "GV_13_00001108320000120836_75.gl0");
  if (!file.Ok()) {
    state.SkipWithError("could not write the synthesised frame");
    return;
  }
  bench::PlainRead(file.Path());  // the page cache holds the file for both
  const GVAR_MACRO_RECORD macro = FullDiscMacro(outputType == 0 ? "Full disc" : "CineSat disc", outputType);
  Run bare, road;
  double scanSeconds = 0.0;
  for (auto _ : state) {
    scanSeconds = bench::BareFileScan(file);
    bare = BareReScan(file, macro);
    road = ProductRoad(file, macro);
    if (scanSeconds < 0.0 || bare.seconds < 0.0 || road.productSeconds <= 0.0 || road.writtenMB <= 0.0) {
      state.SkipWithError("the scan, the re-scan or the product did not run");
      return;
    }
    state.SetIterationTime(road.seconds);
  }
  state.counters["scan_s"] = scanSeconds;
  state.counters["rescan_s"] = bare.seconds;
  state.counters["rescan_peak_RSS_MB"] = bare.peakMB;
  state.counters["road_s"] = road.seconds;
  state.counters["product_s"] = road.productSeconds;
  state.counters["road_peak_RSS_MB"] = road.peakMB;
  state.counters["road_speed_of_rescan"] = bare.seconds / road.seconds;
  state.counters["rescan_speed_of_scan"] = scanSeconds / bare.seconds;
  state.counters["written_MB"] = road.writtenMB;
}

void BM_DocumentProductWithAnimationFullDisc(benchmark::State& state) { ProductBenchmark(state, 0); }
void BM_CineSatProductFullDisc(benchmark::State& state) { ProductBenchmark(state, 1); }
BENCHMARK(BM_DocumentProductWithAnimationFullDisc)->Apply(bench::MediansOfFive);
BENCHMARK(BM_CineSatProductFullDisc)->Apply(bench::MediansOfFive);

}  // namespace
