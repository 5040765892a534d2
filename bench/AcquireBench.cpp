// Framing throughput of the acquisition's file scan on a synthesised level 0
// file of more than 300 MB, against a plain read of the same file in the same
// run. The blocks are taken as fast as the acquisition frames them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ingest/GvarAcquire.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

// Written once into a folder of its own, removed when the program ends.
class Level0File {
 public:
  Level0File() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-acquirebench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    m_path = m_folder + "/GV_13_00001108320000120836_75.gl0";
    GvarSynthOptions o;
    o.scans = 10832 / 8;
    o.columns = 20836;
    o.texts = {{10, "ACQUISITION BENCHMARK"}};
    CGvarSynth synth(o);
    if (!synth.WriteFile(m_path)) return;
    for (const GvarSynthBlock& b : synth.Blocks()) m_blocks += b.Framable();
    m_bytes = std::filesystem::file_size(m_path);
  }
  ~Level0File() {
    std::error_code ec;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }
  const std::string& Path() const { return m_path; }
  std::uint64_t Bytes() const { return m_bytes; }
  long Blocks() const { return m_blocks; }

 private:
  std::string m_folder, m_path;
  std::uint64_t m_bytes = 0;
  long m_blocks = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PlainRead(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0.0;
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sum += static_cast<unsigned char>(buffer[n - 1]);
  std::fclose(f);
  benchmark::DoNotOptimize(sum);
  return SecondsSince(start);
}

// Seconds from Start until the last block is taken; -1 when blocks went missing.
double Acquire(const std::string& path, long expectedBlocks) {
  CGvaracquire acq;
  const auto start = std::chrono::steady_clock::now();
  if (!acq.Start(CGvaracquire::kModeFile, "", path, nullptr, -1, nullptr)) return -1.0;
  long taken = 0;
  WORD id = 0;
  bool lineDoc = false;
  LONG length = 0;
  for (;;) {
    if (acq.GetBlock(&id, &lineDoc, &length)) {
      benchmark::DoNotOptimize(acq.GetBlockData()[length - 1]);
      ++taken;
    } else if (acq.IsStopped() && acq.GetQueueCount() == 0) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  const double seconds = SecondsSince(start);
  acq.Stop();
  return taken == expectedBlocks ? seconds : -1.0;
}

void BM_AcquireFileScan(benchmark::State& state) {
  static Level0File file;
  if (file.Bytes() < 300000000) {
    state.SkipWithError("could not write the synthesised level 0 file");
    return;
  }
  PlainRead(file.Path());  // both then read from the page cache
  double readSeconds = 0.0, acquireSeconds = 0.0;
  for (auto _ : state) {
    readSeconds = PlainRead(file.Path());
    acquireSeconds = Acquire(file.Path(), file.Blocks());
    if (acquireSeconds < 0) {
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
  state.counters["acquire_to_read"] = acquireSeconds / readSeconds;
}
BENCHMARK(BM_AcquireFileScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
