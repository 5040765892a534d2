// File scan of a synthesised GOES 13 full-disc frame (10,832 lines by 20,836
// columns) through the acquisition and the scanner, against a plain read of
// the same file in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarscan.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

class FullDiscFile {
 public:
  FullDiscFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-scanbench-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_folder = mkdtemp(buffer.data());
    m_path = m_folder + "/GV_13_00001108320000120836_75.gl0";
    GvarSynthOptions o;
    o.satellite = 13;
    o.scans = 10832 / 8;
    o.columns = 20836;
    o.sadBlocksPerScan = 0;
    CGvarSynth synth(o);
    m_ok = synth.WriteFile(m_path);
    m_bytes = std::filesystem::file_size(m_path);
  }
  ~FullDiscFile() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  const std::string& Path() const { return m_path; }
  const std::string& Folder() const { return m_folder; }
  std::uint64_t Bytes() const { return m_bytes; }
  bool Ok() const { return m_ok; }

 private:
  std::string m_folder, m_path;
  std::uint64_t m_bytes = 0;
  bool m_ok = false;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PlainRead(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0.0;
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sum += static_cast<unsigned char>(buffer[n - 1]);
  std::fclose(f);
  benchmark::DoNotOptimize(sum);
  return Seconds(start);
}

void BM_FileScanFullDisc(benchmark::State& state) {
  static FullDiscFile file;
  if (!file.Ok()) {
    state.SkipWithError("could not write the synthesised frame");
    return;
  }
  PlainRead(file.Path());  // the page cache holds the file for both
  double readSeconds = 0.0, scanSeconds = 0.0;
  for (auto _ : state) {
    readSeconds = PlainRead(file.Path());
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
    FILESNODE* record = nullptr;
    if (!scanner.GetFinishedImage(&record)) state.SkipWithError("no finished image");
    delete record;
    state.SetIterationTime(scanSeconds);
  }
  const double megabytes = file.Bytes() / 1e6;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Bytes()) * state.iterations());
  state.counters["file_MB"] = megabytes;
  state.counters["scan_MBps"] = megabytes / scanSeconds;
  state.counters["read_MBps"] = megabytes / readSeconds;
  state.counters["scan_to_read"] = scanSeconds / readSeconds;
  state.counters["peak_RSS_MB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_FileScanFullDisc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
