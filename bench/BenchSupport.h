// Helpers the benchmarks share: a synthesised level 0 file in a folder of its
// own, a plain read of a file for comparison, a file scan through the
// acquisition alone and the bare file scan the other roads are measured by.
//
// Ratios between two roads are named X_speed_of_Y: Y's time over X's, so that
// higher is better and 1 means X is as fast as Y.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "ingest/GvarAcquire.h"
#include "ingest/Gvarscan.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace bench {

// One run per repetition, five repetitions, their median the figure to read:
// one run is at the mercy of whatever else the machine does.
inline void MediansOfFive(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A synthesised GOES 13 full-disc frame: 10,832 lines by 20,836 columns.
inline GvarSynthOptions FullDiscOptions() {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 10832 / 8;
  o.columns = 20836;
  o.sadBlocksPerScan = 0;
  return o;
}

// The kernel's peak resident memory starts again from the current use, with
// what earlier benchmarks freed given back first.
inline bool ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Peak resident memory in MB since the last reset.
inline double PeakMemoryMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Resident memory in MB now.
inline double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0.0;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Written once into a temporary folder, removed with the object.
class SynthLevel0File {
 public:
  SynthLevel0File(const GvarSynthOptions& options, const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    m_path = m_folder + "/" + name;
    CGvarSynth synth(options);
    if (!synth.WriteFile(m_path)) return;
    // On the disk before anything is measured: the kernel writes dirty pages
    // back half a minute later, which would fall into some later measurement.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    for (const GvarSynthBlock& b : synth.Blocks()) m_blocks += b.Framable();
    std::error_code ec;
    m_bytes = std::filesystem::file_size(m_path, ec);
    m_ok = !ec;
  }
  ~SynthLevel0File() {
    std::error_code ec;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }
  SynthLevel0File(const SynthLevel0File&) = delete;
  SynthLevel0File& operator=(const SynthLevel0File&) = delete;

  bool Ok() const { return m_ok; }
  const std::string& Folder() const { return m_folder; }
  const std::string& Path() const { return m_path; }
  std::uint64_t Bytes() const { return m_bytes; }
  long Blocks() const { return m_blocks; }

 private:
  std::string m_folder, m_path;
  std::uint64_t m_bytes = 0;
  long m_blocks = 0;
  bool m_ok = false;
};

// Seconds to read the whole file in 1 MiB pieces.
inline double PlainRead(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0.0;
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sum += static_cast<unsigned char>(buffer[n - 1]);
  std::fclose(f);
  benchmark::DoNotOptimize(sum);
  return Seconds(start);
}

// Seconds until the acquisition alone has framed the whole file, its blocks
// taken and waited for as the scanner does in a file scan; -1 when it did
// not start. The number of blocks taken goes to *taken.
inline double AcquireFile(const std::string& path, long* taken) {
  CGvaracquire acquire;
  *taken = 0;
  const auto start = std::chrono::steady_clock::now();
  if (!acquire.Start(CGvaracquire::kModeFile, "", path, nullptr, -1, nullptr)) return -1.0;
  WORD id = 0;
  bool lineDocumentation = false;
  LONG length = 0;
  for (;;) {
    if (acquire.GetBlock(&id, &lineDocumentation, &length)) {
      benchmark::DoNotOptimize(acquire.GetBlockData()[length - 1]);
      ++*taken;
    } else if (acquire.IsStopped() && acquire.GetQueueCount() == 0) {
      break;
    } else {
      acquire.WaitForBlock(5);
    }
  }
  const double seconds = Seconds(start);
  acquire.Stop();
  return seconds;
}

// The bare file scan: the whole frame in grey channel 1 on a display bitmap
// of its own, without a control or a copy. Seconds, or -1 when it did not
// take the whole frame.
inline double BareFileScan(const SynthLevel0File& file) {
  CGvarscan scanner;
  PLAnyBmp display;
  const auto start = std::chrono::steady_clock::now();
  if (!scanner.Start(2, "", file.Folder(), file.Path(), 0, 0, 0, 1, nullptr, &display, nullptr)) return -1.0;
  while (!scanner.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = Seconds(start);
  scanner.Stop();
  FILESNODE* record = nullptr;
  const bool whole = scanner.GetFinishedImage(&record) && record->navigation.lastLine == 10832 &&
                     record->navigation.lastColumn == 20836;
  delete record;
  return whole ? seconds : -1.0;
}

}  // namespace bench
