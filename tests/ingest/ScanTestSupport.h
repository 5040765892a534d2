#pragma once
// Shared pieces of the scanner tests: a scanner that exposes its block step,
// captured log lines and alarms, temporary folders, a frame's level 0 file
// and running a scan or a re-scan to its end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ingest/Gvarscan.h"
#include "imaging/PLAnyBmp.h"
#include "tests/platform/TempFolder.h"
#include "tools/gvarsynth/GvarSynth.h"
#include "tools/gvarsynth/SynthIngestDevice.h"

class TestScanner : public CGvarscan {
 public:
  using CGvarscan::NavigationFields;
  CGvaracquire& Acquire() { return m_acquire; }

  // One block through the block step, as if the acquisition had framed it.
  void Feed(const std::vector<BYTE>& block) {
    bool writing = false, ok = true;
    const int id = block[0];
    HandleBlock(block.data(), static_cast<int>(block.size()), id, id >= 1 && id <= 10, &writing, &m_level0File, &ok);
  }
  const std::array<GVAR_DETECTOR_RECORD, 7>& DetectorRecords() const { return m_detectorRecords; }
  int SadCounter() const { return m_sadCounter; }
  bool DocumentationValid() const { return m_documentationValid; }
  int FrameLines() const { return m_frameLines; }
};

// A receiver that takes any settings and tunes nothing.
class AcceptingReceiver : public CAcquireReceiver {
 public:
  bool Apply(CIngestDevice&) override { return true; }
};

// The scanner's live ingest reads a synthesised device (which its acquisition
// owns from then on) through an accepting receiver.
inline CSynthIngestDevice* UseSynthIngestDevice(TestScanner& scanner) {
  auto device = std::make_unique<CSynthIngestDevice>();
  CSynthIngestDevice* box = device.get();
  scanner.Acquire().SetIngestDeviceFactory([d = device.release()]() mutable {
    std::unique_ptr<CIngestDevice> out(d);
    d = nullptr;
    return out;
  });
  scanner.Acquire().SetReceiverFactory([](int, const CReceiverSettings*) -> std::unique_ptr<CAcquireReceiver> {
    return std::make_unique<AcceptingReceiver>();
  });
  return box;
}

class LogCapture {
 public:
  CAcquireLogSink Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(line);
    };
  }
  CScanAlarmSink AlarmSink() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_alarms.push_back(text);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::vector<std::string> Alarms() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alarms;
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& l : m_lines) n += l == line;
    return n;
  }
  bool Has(const std::string& line) { return Count(line) > 0; }
  // The line after the first occurrence of line, or "".
  std::string After(const std::string& line) {
    const auto lines = Lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == line) return lines[i + 1];
    return "";
  }
  int CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& l : m_lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  void Attach(CGvarscan& scanner) {
    scanner.SetApplicationLog(Sink());
    scanner.SetAlarmSink(AlarmSink());
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines, m_alarms;
};


// Waits for the scan thread to end; the bound only keeps a broken scan
// from hanging the suite.
inline bool WaitUntilStopped(CGvarscan& scanner) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!scanner.IsStopped()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::vector<std::unique_ptr<FILESNODE>> TakeRecords(CGvarscan& scanner) {
  std::vector<std::unique_ptr<FILESNODE>> records;
  FILESNODE* node = nullptr;
  while (scanner.GetFinishedImage(&node)) {
    records.emplace_back(node);
    node = nullptr;
  }
  return records;
}

inline std::vector<BYTE> ReadWholeFile(const std::string& path) {
  std::vector<BYTE> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  BYTE buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// A frame of 16 scans of 600 columns: 128 visible lines.
inline GvarSynthOptions WholeFrame(int satellite = 13) {
  GvarSynthOptions o;
  o.satellite = satellite;
  o.scans = 16;
  o.columns = 600;
  return o;
}

// A frame's level 0 file in a folder of its own.
struct FrameFile {
  explicit FrameFile(const GvarSynthOptions& options) : synth(options), path(folder.File("frame.gl0")) {
    written = synth.WriteFile(path);
  }

  CGvarSynth synth;
  TempFolder folder;
  std::string path;
  bool written = false;
};

// What a re-scan takes of a frame (first and last line and pixel) and the
// size it draws it at.
struct ReScanArea {
  std::array<int, 2> lines, pixels, size;
  int grey;
  // Red, green and blue, shown when grey is 0.
  std::array<int, 3> colours{1, 1, 1};
};

// A frame's level 0 file, under the name a re-scan finds it by, re-scanned
// to its end onto a display of its own with its log captured.
class FrameReScan {
 public:
  explicit FrameReScan(const GvarSynthOptions& options = WholeFrame())
      : synth(options), path(folder.File("GV_13_00001001280000100600_75.gl0")) {
    log.Attach(scanner);
  }

  // False when the file could not be written or the re-scan did not start
  // or did not end.
  bool Run(const ReScanArea& area) {
    GVAR_MACRO_SCAN macro;
    macro.firstLine = area.lines[0];
    macro.lastLine = area.lines[1];
    macro.firstPixel = area.pixels[0];
    macro.lastPixel = area.pixels[1];
    macro.width = area.size[0];
    macro.height = area.size[1];
    macro.greyChannel = static_cast<std::int16_t>(area.grey);
    macro.redChannel = static_cast<std::int16_t>(area.colours[0]);
    macro.greenChannel = static_cast<std::int16_t>(area.colours[1]);
    macro.blueChannel = static_cast<std::int16_t>(area.colours[2]);
    if (!synth.WriteFile(path) || !scanner.StartMacroScan(folder.Path(), path, macro, &display) ||
        !WaitUntilStopped(scanner))
      return false;
    scanner.Stop();
    records = TakeRecords(scanner);
    return true;
  }

  CGvarSynth synth;
  TempFolder folder;
  std::string path;
  LogCapture log;
  TestScanner scanner;
  PLAnyBmp display;
  std::vector<std::unique_ptr<FILESNODE>> records;
};
