// The steps of a document macro's animation frame from a full-disc product
// (5209 x 4734, 8-bit grey, frame divisor 4, so 1302 x 1183): the halftone
// shrink into a fresh 32-bit work bitmap, and the frame made from that
// bitmap and added, LZ4-compressed, to a store of at most 24 frames that is
// opened and closed around it. Each repetition times 20 runs of the step;
// medians of five repetitions. (The overlays' part is BM_PlayOverlayEmfIntoQuarter.)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "imaging/PLDIBSection.h"
#include "ingest/AnimationFile.h"
#include "platform/gdi/Gdi.h"

namespace {

constexpr int kDiscWidth = 5209, kDiscHeight = 4734, kFrameDivisor = 4;
constexpr int kFrameWidth = kDiscWidth / kFrameDivisor, kFrameHeight = kDiscHeight / kFrameDivisor;

void FrameStepRuns(benchmark::internal::Benchmark* b) {
  b->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A grey disc on black, with texture, in a grey-palette bitmap.
PLDIBSection& DiscProduct() {
  static const std::unique_ptr<PLDIBSection> product = [] {
    auto p = std::make_unique<PLDIBSection>();
    p->Create(kDiscWidth, kDiscHeight, PLPixelFormat::I8);
    for (int i = 0; i < 256; ++i) p->SetPaletteEntry(PLBYTE(i), PLBYTE(i), PLBYTE(i), PLBYTE(i), 255);
    const double cx = kDiscWidth / 2.0, cy = kDiscHeight / 2.0, r = kDiscHeight * 0.48;
    for (int y = 0; y < kDiscHeight; ++y)
      for (int x = 0; x < kDiscWidth; ++x) {
        const double d = std::hypot((x - cx) / r, (y - cy) / r);
        p->GetLineArray()[y][x] = d < 1.0 ? PLBYTE(40 + 150 * (1.0 - d) + ((x * 7 + y * 13) % 23)) : 0;
      }
    return p;
  }();
  return *product;
}

void ShrinkInto(PLDIBSection* work) {
  work->Create(kFrameWidth, kFrameHeight, work->PixelLayoutForBitCount(32));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, work->GetHandle());
  SetStretchBltMode(dc, HALFTONE);
  DiscProduct().StretchDraw(dc, 0, 0, kFrameWidth, kFrameHeight, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
}

void BM_AnimationFrameShrink(benchmark::State& state) {
  DiscProduct();
  for (auto _ : state) {
    // A fresh work bitmap each time, as each product makes one.
    PLDIBSection work;
    const auto start = std::chrono::steady_clock::now();
    ShrinkInto(&work);
    state.SetIterationTime(bench::Seconds(start));
  }
}
BENCHMARK(BM_AnimationFrameShrink)->Apply(FrameStepRuns);

void BM_AnimationFrameStore(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = folder + "/Full disc.qva";
  PLDIBSection work;
  ShrinkInto(&work);
  std::int64_t second = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CAnimationFile store;
    bool ok = store.Open(path, true);
    CAnimationFrame frame;
    ok = ok && frame.Create(work.GetWidth(), work.GetHeight(), store.HasCaptionBand(), 24, 0) &&
         frame.CopyImage(&work, RECT{}, RECT{});
    frame.SetTime(CUtcTime(++second), 0);
    ok = ok && store.AddFrame(&frame, 24, true) && store.Close(true);
    state.SetIterationTime(bench::Seconds(start));
    if (!ok) {
      state.SkipWithError("the frame was not stored");
      break;
    }
  }
  std::error_code ec;
  state.counters["store_MB"] = double(std::filesystem::file_size(path, ec)) / 1e6;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_AnimationFrameStore)->Apply(FrameStepRuns);

}  // namespace
