// A full world coastline and border set with major and minor grids drawn
// over a full-disc infra-red GVAR navigation, into a bitmap and into an
// enhanced metafile (with the metafile's size).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/gdi/Metafile.h"
#include "satdata/overlays/Overlays.h"
#include "tests/satdata/GvarFrame.h"
#include "tools/dwfmake/DwfMake.h"

namespace {

struct World {
  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder = pattern;
    ok = MakeWorldOverlays(folder, true).error.empty();
    set.m_overlayFolder = folder;
    set.m_minorGrids = true;
    set.SetDefaults(false);
    // The full disc in infra-red pixels: four imager columns and lines each.
    navigation = GvarFrame({1, 20836, 1, 10832, 10418, 5416}, -75.0, 13, 4);
    navigation.SetScale(4.0);
  }
  ~World() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  bool ok = false;
  COverlays set;
  CGVARNavigation navigation;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_OverlaysIntoBitmap(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("gmt could not make the world overlays");
    return;
  }
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, w.navigation.GetWidth(), w.navigation.GetHeight());
  for (auto _ : state) benchmark::DoNotOptimize(w.set.DrawOnBitmap(bitmap, &w.navigation));
  state.counters["width"] = w.navigation.GetWidth();
  state.counters["height"] = w.navigation.GetHeight();
  DeleteObject(bitmap);
}
BENCHMARK(BM_OverlaysIntoBitmap)->Unit(benchmark::kMillisecond);

void BM_OverlaysIntoEmf(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("gmt could not make the world overlays");
    return;
  }
  UINT bytes = 0;
  for (auto _ : state) {
    HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, "Brenlow(UK)\0GVAR overlay\0");
    w.set.DrawOnDC(dc, &w.navigation);
    HENHMETAFILE m = CloseEnhMetaFile(dc);
    bytes = GetEnhMetaFileBits(m, 0, nullptr);
    DeleteEnhMetaFile(m);
  }
  state.counters["emf_bytes"] = bytes;
}
BENCHMARK(BM_OverlaysIntoEmf)->Unit(benchmark::kMillisecond);

// The picture played into its own size divided by `divisor`.
void PlayOverlayEmf(benchmark::State& state, int divisor) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("gmt could not make the world overlays");
    return;
  }
  HDC rec = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  w.set.DrawOnDC(rec, &w.navigation);
  HENHMETAFILE m = CloseEnhMetaFile(rec);
  const RECT all{0, 0, w.navigation.GetWidth() / divisor, w.navigation.GetHeight() / divisor};
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, all.right, all.bottom);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (auto _ : state) {
    PlayEnhMetaFile(dc, m, &all);
    GdiFlushDC(dc);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteEnhMetaFile(m);
}

void BM_PlayOverlayEmf(benchmark::State& state) { PlayOverlayEmf(state, 1); }
BENCHMARK(BM_PlayOverlayEmf)->Unit(benchmark::kMillisecond);

// A quarter of the size, as a document macro's animation frame takes its overlays.
void BM_PlayOverlayEmfIntoQuarter(benchmark::State& state) { PlayOverlayEmf(state, 4); }
BENCHMARK(BM_PlayOverlayEmfIntoQuarter)->Unit(benchmark::kMillisecond);

}  // namespace
