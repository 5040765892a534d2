// The main window offscreen: CPU (percent of one core) and peak memory while
// a live ingest from the simulated USB GVAR interface runs at the real GVAR
// rate, and while the window is idle; and the soak's pass at several paces.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "app/GvarManual.h"
#include "platform/locale/CLocale.h"
#include "tools/appsoak/AppSoak.h"
#include "tools/appsoak/SimulatedStation.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

QApplication& Application() {
  static std::unique_ptr<QApplication> app;
  if (!app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "halvane_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    ApplyCLocaleForNumbersAndTimes();
  }
  return *app;
}

void BM_WindowIdle(benchmark::State& state) {
  Application();
  CSimulatedStation station;
  if (!station.Ok()) {
    state.SkipWithError("the station did not start");
    return;
  }
  double cpu = 0.0;
  for (auto _ : state) cpu = station.Run(double(state.range(0)));
  state.counters["cpu_percent"] = cpu;
  state.counters["peak_MiB"] = PeakResidentMiB();
}
BENCHMARK(BM_WindowIdle)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// Full-width frames padded past 5 MiB, as a live ingest keeps them, streamed
// at the GVAR rate (about 20 s a frame).
void BM_WindowLiveIngestAtGvarRate(benchmark::State& state) {
  Application();
  CSimulatedStation station;
  if (!station.Ok()) {
    state.SkipWithError("the station did not start");
    return;
  }
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 8;
  o.columns = 20836;
  o.frames = 3;
  o.minFrameBytes = 5242880;
  station.Box().SetSource(std::make_unique<CUsbMemorySource>(CGvarSynth(o).GenerateBytes()));
  station.Box().SetPaced(true);
  double cpu = 0.0;
  for (auto _ : state) {
    station.Window().IngestPageWidget()->OnLiveStart();
    cpu = station.Run(double(state.range(0)));
    station.Window().IngestPageWidget()->OnStop();
  }
  state.counters["cpu_percent"] = cpu;
  state.counters["peak_MiB"] = PeakResidentMiB();
  state.counters["level0_files"] = double(std::distance(
      std::filesystem::directory_iterator(station.App().m_level0Folder), std::filesystem::directory_iterator()));
}
BENCHMARK(BM_WindowLiveIngestAtGvarRate)->Arg(45)->Iterations(1)->Unit(benchmark::kMillisecond);

// The soak (tools/appsoak) at a multiple of the GVAR rate: frames above 5 MiB
// through the live ingest and the post-processing with the archive and the
// retention on. It passes when no block was lost (no interface or queue
// overflow), every frame left its level 0 file, quicklook and archive copy,
// and resident memory stayed flat from half-way on. read_gap_ms is the
// longest time between two reads of the interface and fullest_half_KiB the
// most one half of its 256 KiB buffer held: the margin before an overflow.
void BM_WindowSoak(benchmark::State& state) {
  Application();
  AppSoakOptions options;
  options.speedUp = double(state.range(0));
  options.frames = int(state.range(1));
  AppSoakResult r;
  for (auto _ : state) r = RunAppSoak(options);
  state.counters["passed"] = r.ok ? 1 : 0;
  state.counters["frames"] = r.framesFound;
  state.counters["blocks"] = r.blocksSent;
  state.counters["interface_overflows"] = r.interfaceOverflows;
  state.counters["queue_overflows"] = r.queueOverflows;
  state.counters["read_gap_ms"] = r.longestReadGapMs;
  state.counters["fullest_half_KiB"] = r.fullestHalfBytes / 1024.0;
  state.counters["start_MiB"] = r.startRssMiB;
  state.counters["half_MiB"] = r.earlyRssMiB;
  state.counters["end_MiB"] = r.lateRssMiB;
  state.counters["seconds"] = r.seconds;
  if (!r.ok) state.SkipWithError(r.problems.empty() ? "soak failed" : r.problems.front().c_str());
}
// About three minutes at each pace (a frame takes 20 s at the GVAR rate).
BENCHMARK(BM_WindowSoak)
    ->Args({1, 9})
    ->Args({5, 45})
    ->Args({15, 135})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
