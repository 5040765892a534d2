// A day of a NOAA orbit propagated at one-second steps: our SGP4 beside
// python3-sgp4's implementation on the same elements, in the same run.
// Debian's python3-sgp4 ships without its compiled C++ core, so the
// reference is its Python propagator, timed by Python itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "satdata/PredSGP4.h"

namespace {

const char* const kLine1 = "1 33591U 09005A   24001.50000000  .00000120  00000-0  89000-4 0  9990";
const char* const kLine2 = "2 33591  99.1350  90.0000 0014000 120.0000 240.1000 14.12500000770000";
constexpr int kSecondsPerDay = 86400;

void BM_Sgp4NoaaDay(benchmark::State& state) {
  CSatelliteElements elements;
  elements.ReadTwoLineElements(kLine1, kLine2);
  TOrbitRequest request;
  elements.GetSGP4Elements(&request);
  CPredSGP4 engine;
  engine.Initialise(request);
  for (auto _ : state) {
    double sum = 0.0;
    Sgp4State s;
    for (int second = 0; second < kSecondsPerDay; ++second)
      if (engine.Propagate(second / 60.0, &s)) sum += s.position[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSecondsPerDay);
}
BENCHMARK(BM_Sgp4NoaaDay)->Unit(benchmark::kMillisecond);

void BM_PythonSgp4NoaaDay(benchmark::State& state) {
  const std::string program = std::string(
                                  "import time\n"
                                  "from sgp4.api import Satrec, WGS72\n"
                                  "s = Satrec.twoline2rv('") +
                              kLine1 + "', '" + kLine2 +
                              "', WGS72)\n"
                              "t0 = time.perf_counter()\n"
                              "for k in range(86400):\n"
                              "  s.sgp4_tsince(k / 60.0)\n"
                              "print(time.perf_counter() - t0)\n";
  for (auto _ : state) {
    FILE* pipe = popen(("/usr/bin/python3 -c \"" + program + "\" 2>/dev/null").c_str(), "r");
    double seconds = 0.0;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) pclose(pipe);
      state.SkipWithError("python3-sgp4 did not run");
      return;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kSecondsPerDay);
}
BENCHMARK(BM_PythonSgp4NoaaDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
