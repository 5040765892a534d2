// File scan of a synthesised GOES 13 full-disc frame (10,832 lines by 20,836
// columns) through the acquisition and the scanner, against a plain read of
// the same file and against the acquisition alone (blocks taken as fast as
// they are framed) in the same run: a scan close to the acquisition alone is
// not held back by the scanner's waiting for blocks. scan_speed_of_read is
// the scan's speed as a share of the plain read's (goal at least 0.6);
// scan_speed_of_acquire the scan's as a share of the acquisition's alone
// (at least 1 when the scanner never holds the acquisition back).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarscan.h"

namespace {

using bench::PeakMemoryMB;
using bench::PlainRead;
using bench::ResetPeakMemory;
using bench::Seconds;

void BM_FileScanFullDisc(benchmark::State& state) {
  static bench::SynthLevel0File file(bench::FullDiscOptions(), "GV_13_00001108320000120836_75.gl0");
  if (!file.Ok()) {
    state.SkipWithError("could not write the synthesised frame");
    return;
  }
  PlainRead(file.Path());  // the page cache holds the file for both
  double readSeconds = 0.0, acquireSeconds = 0.0, scanSeconds = 0.0, peakMB = 0.0;
  int goodBlocks = 0;
  for (auto _ : state) {
    readSeconds = PlainRead(file.Path());
    long taken = 0;
    acquireSeconds = bench::AcquireFile(file.Path(), &taken);
    const bool peakReset = ResetPeakMemory();
    CGvarscan scanner;
    PLAnyBmp display;
    const auto start = std::chrono::steady_clock::now();
    if (!scanner.Start(2, "", file.Folder(), file.Path(), 0, 0, 0, 1, nullptr, &display, nullptr)) {
      state.SkipWithError("scan did not start");
      return;
    }
    while (!scanner.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scanSeconds = Seconds(start);
    scanner.Stop();
    bool flags[4];
    int always0, missing, other;
    scanner.GetCounters(&flags[0], &flags[1], &flags[2], &flags[3], &always0, &missing, &other, &goodBlocks);
    FILESNODE* record = nullptr;
    // The whole frame, every imager block of it, on a 600 by 545 display.
    if (!scanner.GetFinishedImage(&record) || record->navigation.lastLine != 10832 ||
        record->navigation.lastColumn != 20836 || record->width != 600 || record->height != 545 ||
        goodBlocks != 10 * (10832 / 8) || missing != 0)
      state.SkipWithError("the scan did not take the whole frame");
    delete record;
    peakMB = peakReset ? PeakMemoryMB() : 0.0;
    state.SetIterationTime(scanSeconds);
  }
  const double megabytes = file.Bytes() / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Bytes()) * state.iterations());
  state.counters["file_MB"] = megabytes;
  state.counters["scan_MBps"] = megabytes / scanSeconds;
  state.counters["read_MBps"] = megabytes / readSeconds;
  state.counters["scan_speed_of_read"] = readSeconds / scanSeconds;
  state.counters["acquire_MBps"] = megabytes / acquireSeconds;
  state.counters["scan_speed_of_acquire"] = acquireSeconds / scanSeconds;
  state.counters["good_blocks"] = goodBlocks;
  // Peak resident memory during the scan; the process's peak where it cannot be reset.
  state.counters["peak_RSS_MB"] = peakMB > 0.0 ? peakMB : PeakMemoryMB();
}
BENCHMARK(BM_FileScanFullDisc)->Apply(bench::MediansOfFive);

}  // namespace
