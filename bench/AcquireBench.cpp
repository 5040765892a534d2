// Framing throughput of the acquisition's file scan on a synthesised level 0
// file of more than 300 MB, against a plain read of the same file in the same
// run; acquire_speed_of_read is the acquisition's speed as a share of the
// plain read's (1 = as fast).
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

namespace {

GvarSynthOptions FullDiscOptions() {
  GvarSynthOptions o;
  o.scans = 10832 / 8;
  o.columns = 20836;
  o.texts = {{10, "ACQUISITION BENCHMARK"}};
  return o;
}

void BM_AcquireFileScan(benchmark::State& state) {
  static bench::SynthLevel0File file(FullDiscOptions(), "GV_13_00001108320000120836_75.gl0");
  if (!file.Ok() || file.Bytes() < 300000000) {
    state.SkipWithError("could not write the synthesised level 0 file");
    return;
  }
  bench::PlainRead(file.Path());  // both then read from the page cache
  double readSeconds = 0.0, acquireSeconds = 0.0;
  for (auto _ : state) {
    readSeconds = bench::PlainRead(file.Path());
    long taken = 0;
    acquireSeconds = bench::AcquireFile(file.Path(), &taken);
    if (acquireSeconds < 0 || taken != file.Blocks()) {
      state.SkipWithError("the acquisition did not hand on every block");
      return;
    }
    state.SetIterationTime(acquireSeconds);
  }
  const double megabytes = static_cast<double>(file.Bytes()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Bytes()) * state.iterations());
  state.counters["file_MB"] = megabytes;
  state.counters["blocks"] = static_cast<double>(file.Blocks());
  state.counters["acquire_MBps"] = megabytes / acquireSeconds;
  state.counters["read_MBps"] = megabytes / readSeconds;
  state.counters["acquire_speed_of_read"] = readSeconds / acquireSeconds;
}
BENCHMARK(BM_AcquireFileScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
