// Resize and 32-to-8-bit copy on a full-disc-sized image: the GVAR IR full
// disc, 20,836 / 4 columns by 10,832 / 4 lines, held as a 32-bit bitmap.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/FullDisc.h"
#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLFilterResizeBilinear.h"

namespace {

constexpr int kWidth = bench::kDiscWidth;
constexpr int kHeight = bench::kDiscHeight;
using bench::FullDisc;

void BM_ResizeBilinear(benchmark::State& state) {
  const PLDIBSection& disc = FullDisc();
  const int w = int(state.range(0)), h = int(state.range(1));
  PLAnyBmp out;
  for (auto _ : state) {
    PLFilterResizeBilinear(w, h).ApplyTo(&disc, &out);
    benchmark::DoNotOptimize(out.GetLineArray()[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
  // The horizontal pass holds a temporary of the new width by the source's height.
  state.counters["result_bytes"] = double(out.GetMemoryUsed());
  state.counters["temporary_bytes"] = double(std::int64_t(w) * 4 * kHeight);
}
BENCHMARK(BM_ResizeBilinear)->Args({kWidth / 2, kHeight / 2})->Args({1024, 532})->Args({kWidth * 2, kHeight * 2})
    ->Unit(benchmark::kMillisecond);

// Copying into 8 bits runs the quantiser with the target's modes:
// (dither, palette) = (1, 0) by default, (0, 1) as the image control sets.
void BM_Copy32To8(benchmark::State& state) {
  const PLDIBSection& disc = FullDisc();
  PLDIBSection out;
  out.SetQuantizationMode(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    out.CopyInFormat(disc, PLPixelFormat::I8);
    benchmark::DoNotOptimize(out.GetLineArray()[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
  // The quantiser also holds an 8-bit bitmap of the source's size.
  state.counters["result_bytes"] = double(out.GetMemoryUsed());
}
BENCHMARK(BM_Copy32To8)->Args({1, 0})->Args({0, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

}  // namespace
