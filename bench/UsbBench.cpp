// Unpaced streaming through the simulated USB GVAR interface: the reader
// thread with its 16 queued isochronous transfers of 16 x 320 bytes, the
// double buffer and a consumer taking halves as fast as it can. The halves
// are large enough that a consumer descheduled for a moment loses nothing, so
// the run measures the USB path itself. The rate is reported as a multiple of
// the GVAR rate; a run that lost bytes is no sustainable rate and is reported
// as an error.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/usb/BrenlowUSBInterface.h"
#include "devices/usb/UsbSimulator.h"

namespace {

constexpr char kPath[] = "sim:usb-bench";
constexpr std::uint64_t kStreamBytes = 256ull << 20;
constexpr int kHalfBytes = 32 << 20;

// A long stream without holding it in memory: a 1 MiB block over and over.
class RepeatingSource : public IUsbByteSource {
 public:
  explicit RepeatingSource(std::uint64_t total) : m_block(1 << 20), m_left(total) {
    std::uint32_t x = 12345;
    for (BYTE& b : m_block) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<BYTE>(x >> 24);
    }
  }
  std::size_t Read(BYTE* data, std::size_t max) override {
    std::size_t done = 0;
    while (done < max && m_left > 0) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({max - done, m_block.size() - m_position, m_left}));
      std::memcpy(data + done, m_block.data() + m_position, n);
      done += n;
      m_left -= n;
      m_position = (m_position + n) % m_block.size();
    }
    return done;
  }

 private:
  std::vector<BYTE> m_block;
  std::size_t m_position = 0;
  std::uint64_t m_left;
};

void BM_UsbUnpacedStream(benchmark::State& state) {
  auto simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope scope(simulator);
  std::uint64_t received = 0, overflows = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    simulator->RemoveDevice(kPath);
    auto box = simulator->AddDevice(kPath);
    box->SetSource(std::make_unique<RepeatingSource>(kStreamBytes));
    CBrenlowUSBGVARInterface usb;
    if (!usb.AllocateBuffers(kHalfBytes) || !usb.Open(kPath)) {
      state.SkipWithError("the simulated interface did not open");
      return;
    }
    received = overflows = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!usb.Start()) {
      state.SkipWithError("the simulated interface did not start");
      return;
    }
    int emptyAfterDrain = 0;
    while (received < kStreamBytes && emptyAfterDrain < 100) {
      void* data = nullptr;
      int length = 0;
      bool overflow = false;
      if (!usb.GetNextBuffer(&data, &length, &overflow)) break;
      received += static_cast<std::uint64_t>(length);
      overflows += overflow;
      if (length == 0) {
        if (box->BytesDelivered() == kStreamBytes) ++emptyAfterDrain;
        std::this_thread::yield();
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usb.Close();
    state.SetIterationTime(seconds);
    if (received != kStreamBytes) {
      state.SkipWithError(("lost " + std::to_string(kStreamBytes - received) + " bytes").c_str());
      return;
    }
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double bitsPerSecond = double(kStreamBytes) * 8.0 / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(kStreamBytes) * state.iterations());
  state.counters["stream_MB"] = kStreamBytes / 1e6;
  state.counters["MBps"] = bitsPerSecond / 8e6;
  state.counters["x_GVAR_rate"] = bitsPerSecond / kGvarBitRate;
  state.counters["overflows"] = double(overflows);
  state.counters["peak_RSS_MB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_UsbUnpacedStream)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same path paced at the GVAR rate, as a check of the simulator's clock:
// the rate it reports should be close to 1.
void BM_UsbPacedStream(benchmark::State& state) {
  constexpr std::uint64_t kBytes = static_cast<std::uint64_t>(kGvarBitRate / 8.0 * 2.0);  // two seconds
  auto simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope scope(simulator);
  double seconds = 0.0;
  for (auto _ : state) {
    simulator->RemoveDevice(kPath);
    auto box = simulator->AddDevice(kPath);
    box->SetSource(std::make_unique<RepeatingSource>(kBytes));
    box->SetPaced(true);
    CBrenlowUSBGVARInterface usb;
    if (!usb.AllocateBuffers(262144) || !usb.Open(kPath)) {
      state.SkipWithError("the simulated interface did not open");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!usb.Start()) {
      state.SkipWithError("the simulated interface did not start");
      return;
    }
    std::uint64_t received = 0;
    const auto end = start + std::chrono::seconds(30);
    while (received < kBytes && std::chrono::steady_clock::now() < end) {
      void* data = nullptr;
      int length = 0;
      bool overflow = false;
      if (!usb.GetNextBuffer(&data, &length, &overflow)) break;
      received += static_cast<std::uint64_t>(length);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the acquisition's cadence
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usb.Close();
    state.SetIterationTime(seconds);
    if (received != kBytes) {
      state.SkipWithError("the paced stream did not arrive whole");
      return;
    }
  }
  state.counters["x_GVAR_rate"] = double(kBytes) * 8.0 / seconds / kGvarBitRate;
}
BENCHMARK(BM_UsbPacedStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
