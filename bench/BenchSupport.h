// Helpers the benchmarks share: a synthesised level 0 file in a folder of its
// own, a plain read of a file for comparison, and a file scan through the
// acquisition alone.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ingest/GvarAcquire.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace bench {

// A synthesised GOES 13 full-disc frame: 10,832 lines by 20,836 columns.
inline GvarSynthOptions FullDiscOptions() {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 10832 / 8;
  o.columns = 20836;
  o.sadBlocksPerScan = 0;
  return o;
}

// The kernel's peak resident memory starts again from the current use.
inline bool ResetPeakMemory() {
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
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const double seconds = Seconds(start);
  acquire.Stop();
  return seconds;
}

}  // namespace bench
