/*
 * Runs the whole application on a simulated station for a number of synthetic frames and reports
 * whether all came through. FrameSource supplies the bytes to the simulated box, WatchedInterface
 * times the reads on the receiving side, and the live ingest is started and stopped through the
 * window's own page. Device factory, byte source and line observer must be in place before the
 * ingest starts. Afterwards the files on disk are compared with the names expected, and each
 * shortfall, overflow or excess of memory becomes a line in the problems; an empty list is
 * success.
 */
#include "tools/appsoak/AppSoak.h"

#include <stdlib.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/GvarManual.h"
#include "devices/usb/BrenlowUSBInterface.h"
#include "ingest/GvarAcquire.h"
#include "tools/appsoak/SimulatedStation.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

// Streams the frames one after another as the simulated box's bytes,
// synthesising each only when the box asks for it.
class FrameSource : public IUsbByteSource {
 public:
  FrameSource(int frames, std::int64_t firstStart, std::shared_ptr<std::atomic<int>> blocks = nullptr)
      : m_frames(frames), m_firstStart(firstStart), m_blocks(std::move(blocks)) {}
  // Hands out at most what is left of the current frame, so a read may return less than "max" and
  // never spans two frames. With 3 frames, m_next 0 to 2 are synthesised, 3 gives the zero bytes
  // and 4 ends the stream with 0.
  std::size_t Read(BYTE* data, std::size_t max) override {
    while (m_position >= m_bytes.size()) {
      if (m_next > m_frames) return 0;
      if (m_next == m_frames) {
        m_bytes.assign(50000, 0);  // pushes the last block through the framing
      } else {
        CGvarSynth synth(Frame(m_next));
        m_bytes = synth.GenerateBytes();
        if (m_blocks) *m_blocks += static_cast<int>(synth.Blocks().size());
      }
      ++m_next;
      m_position = 0;
    }
    const std::size_t n = std::min(max, m_bytes.size() - m_position);
    std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position),
              m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position + n), data);
    m_position += n;
    return n;
  }

  // Each frame covers other lines, so that each has a level 0 name of its own.
  GvarSynthOptions Frame(int index) const {
    GvarSynthOptions o;
    o.satellite = 13;
    o.firstLine = 1 + 32 * index;
    o.scans = 4;
    o.columns = 600;
    o.sadBytes = 40000;
    o.minFrameBytes = 5242880;
    o.startTime = m_firstStart + 60 * index;
    return o;
  }

 private:
  int m_frames, m_next = 0;
  std::int64_t m_firstStart;
  std::shared_ptr<std::atomic<int>> m_blocks;  // counts the blocks sent
  std::vector<BYTE> m_bytes;
  std::size_t m_position = 0;
};

// What the acquisition's reads of the interface looked like: the longest
// time between two taken halves and the most bytes one half held. A half
// overflows when it is offered more than it holds, so these show the margin.
struct ReadWatch {
  // Shared by the device and the soak run through a shared_ptr, so the figures can still be read
  // when the device is gone.
  std::atomic<std::int64_t> longestGapUs{0};
  std::atomic<int> fullestHalf{0};
};

// The USB GVAR interface, with its reads timed.
class WatchedInterface : public CIngestDevice {
 public:
  explicit WatchedInterface(std::shared_ptr<ReadWatch> watch)
      : CIngestDevice(1), m_watch(std::move(watch)) {}
  bool Reset() override { return m_inner.Reset(); }
  bool AllocateBuffers(int size) override { return m_inner.AllocateBuffers(size); }
  bool FreeBuffers() override { return m_inner.FreeBuffers(); }
  bool Open(const std::string& path) override { return m_inner.Open(path); }
  bool Close() override { return m_inner.Close(); }
  bool IsOpen() override { return m_inner.IsOpen(); }
  bool Start() override { return m_inner.Start(); }
  bool Stop() override { return m_inner.Stop(); }
  int GetStatus() override { return m_inner.GetStatus(); }
  bool PeekBuffer(void** data, int* size) override { return m_inner.PeekBuffer(data, size); }
  bool GetNextBuffer(void** data, int* length, bool* overflow) override {
    // Taken before the inner call, so the gap runs from the start of one call to the start of the
    // next and includes the time the previous one took. Calls that bring no data also move m_last.
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count();
    m_last = now;
    const bool ok = m_inner.GetNextBuffer(data, length, overflow);
    if (ok && *length > 0) {
      // Only while data flows: a gap before the stream began or after it
      // ended costs nothing.
      if (m_streaming && gap > m_watch->longestGapUs) m_watch->longestGapUs = gap;
      // Set only after the gap check: on the first data m_last may still be the clock's epoch or a
      // time before the stream, and that gap must not count.
      m_streaming = true;
      if (*length > m_watch->fullestHalf) m_watch->fullestHalf = *length;
    }
    return ok;
  }

 private:
  CBrenlowUSBGVARInterface m_inner;
  std::shared_ptr<ReadWatch> m_watch;
  std::chrono::steady_clock::time_point m_last;
  bool m_streaming = false;
};

// The time is set after the file is closed, since creating or writing it would stamp it with the
// present. An existing file is emptied.
void Touch(const std::string& path, std::int64_t seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  utime(path.c_str(), &times);
}

// Includes all subfolders. A folder that can't be opened counts as 0, and an error on the way ends
// the count with what was found so far.
int CountFiles(const std::string& folder, const std::string& extension) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == extension) ++n;
  return n;
}

}  // namespace

AppSoakResult RunAppSoak(const AppSoakOptions& options) {
  AppSoakResult result;
  result.framesExpected = options.frames;
  CSimulatedStation station(options.folder, options.keep);
  if (!station.Ok()) {
    result.problems.push_back("the station did not start");
    return result;
  }
  CTessmirApp& app = station.App();
  const std::string level0 = app.m_level0Folder;
  app.m_station.archiveType = 1;
  app.m_station.archivePeriod = 1;
  std::atomic<int> interfaceOverflows{0}, queueOverflows{0};
  app.SetLineObserver([&](const std::string& line, bool) {
    // The comparison is with the whole line and adds 1 on a match. If the application words these
    // messages differently, the counts stay at 0 without notice.
    interfaceOverflows += line == "[ACQU] Buffer overflow detected";
    queueOverflows += line == "[ACQU] Line buffer overflow";
  });

  // Files past the archive period, which the retention must take.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Each round plants one file in the level 0 folder and one in its weekly archive, 40 in all,
  // dated three days back.
  const int oldFiles = 20;
  for (int i = 0; i < oldFiles; ++i) {
    Touch(level0 + "/GV_13_old" + std::to_string(i) + ".gl0", now - 3 * 86400);
    Touch(level0 + "/Weekly/0 Sunday/GV_13_old" + std::to_string(i) + ".gl0", now - 3 * 86400);
  }

  // Frames are 60 seconds apart, so with this start two hours ago the first 120 all begin in the
  // past.
  const std::int64_t firstStart = now - 2 * 3600;
  auto blocksSent = std::make_shared<std::atomic<int>>(0);
  auto watch = std::make_shared<ReadWatch>();
  // Must precede OnLiveStart, so that the device the ingest creates is the timed one.
  CGvaracquire::SetDefaultIngestDeviceFactory([watch] { return std::make_unique<WatchedInterface>(watch); });
  station.Box().SetSource(std::make_unique<FrameSource>(options.frames, firstStart, blocksSent));
  station.Box().SetPaced(true, options.speedUp);
  result.startRssMiB = ResidentMiB();
  const auto start = std::chrono::steady_clock::now();
  CTessmirDlg& window = station.Window();
  window.IngestPageWidget()->OnLiveStart();
  // Memory is compared from half-way on, when every buffer has reached its size.
  const int half = std::max(1, options.frames / 2);
  const auto deadline = start + std::chrono::minutes(60);
  bool stopped = false;
  while (window.IsIngestRunning() && std::chrono::steady_clock::now() < deadline) {
    station.Run(0.05);
    // The old files planted above are level 0 files too until the first
    // retention sweep: only the frames' own count.
    int oldLeft = 0;
    for (int i = 0; i < oldFiles; ++i)
      oldLeft += std::filesystem::exists(level0 + "/GV_13_old" + std::to_string(i) + ".gl0");
    // The recursive count includes the archive, so that is taken off again. With 10 frames, 10
    // copies and all 40 old files there are 60 in total, less 30 in the archive and 20 old ones:
    // 10. An earlyRssMiB of 0.0 means not yet measured, so it is taken once only.
    if (result.earlyRssMiB == 0.0 &&
        CountFiles(level0, ".gl0") - CountFiles(level0 + "/Weekly", ".gl0") - oldLeft >= half)
      result.earlyRssMiB = ResidentMiB();
    // "stopped" makes this happen once, as the ingest may keep running for some rounds after the
    // stop.
    if (!stopped && station.Box().WaitUntilDrained(0)) {
      // Everything sent: let the last frame through, then stop as an operator would.
      station.Run(3.0);
      window.IngestPageWidget()->OnStop();
      stopped = true;
    }
  }
  while (window.IsIngestRunning()) station.Run(0.05);
  result.lateRssMiB = ResidentMiB();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Used only for its Frame(), so the names expected come from the same options as the frames
  // sent; nothing is synthesised here.
  FrameSource names(options.frames, firstStart);
  for (int i = 0; i < options.frames; ++i) {
    char name[64];
    const GvarSynthOptions o = names.Frame(i);
    std::snprintf(name, sizeof name, "GV_13_%05d%05d%05d%05d_75.gl0", o.firstLine, o.firstLine + 8 * o.scans - 1,
                  o.firstColumn, o.firstColumn + o.columns - 1);
    const std::string path = level0 + "/" + name;
    if (std::filesystem::exists(path))
      ++result.framesFound;
    else
      result.problems.push_back("no level 0 file " + path);
    // Cuts off "gl0" but keeps the dot, so only the extension changes.
    const std::string quicklook = path.substr(0, path.size() - 3) + "qvd";
    if (std::filesystem::exists(quicklook))
      ++result.quicklooksFound;
    else
      result.problems.push_back("no quicklook document " + quicklook);
  }
  for (int i = 0; i < oldFiles; ++i) {
    result.oldFilesLeft += std::filesystem::exists(level0 + "/GV_13_old" + std::to_string(i) + ".gl0");
    result.oldFilesLeft += std::filesystem::exists(level0 + "/Weekly/0 Sunday/GV_13_old" + std::to_string(i) + ".gl0");
  }
  // Goes by extension alone, so an old file left in the archive is counted here too; oldFilesLeft
  // reports it separately.
  result.archiveCopiesFound = CountFiles(level0 + "/Weekly", ".gl0");
  result.temporaryFilesLeft = CountFiles(level0, ".tmp");
  // The observer refers to local counters, so it must be removed before this function returns.
  // Doing it before the shutdown also keeps the lines of the shutdown out of the counts.
  app.SetLineObserver(nullptr);
  station.ShutDown();
  // The factory is a default for all later acquisitions, so it is reset for whatever runs next in
  // this process.
  CGvaracquire::SetDefaultIngestDeviceFactory(nullptr);
  result.blocksSent = *blocksSent;
  result.longestReadGapMs = double(watch->longestGapUs) / 1000.0;
  result.fullestHalfBytes = watch->fullestHalf;

  result.interfaceOverflows = interfaceOverflows;
  result.queueOverflows = queueOverflows;
  if (result.interfaceOverflows)
    result.problems.push_back(std::to_string(result.interfaceOverflows) + " interface buffer overflows");
  if (result.queueOverflows)
    result.problems.push_back(std::to_string(result.queueOverflows) + " blocks dropped for a full queue");
  if (result.archiveCopiesFound < result.framesFound)
    result.problems.push_back(std::to_string(result.framesFound - result.archiveCopiesFound) +
                              " frames without an archive copy");
  if (result.oldFilesLeft) result.problems.push_back(std::to_string(result.oldFilesLeft) + " old files left");
  if (result.temporaryFilesLeft)
    result.problems.push_back(std::to_string(result.temporaryFilesLeft) + " temporary files left");
  // With no early value the growth check below compares the whole late figure with the limit, so
  // both messages can appear together.
  if (result.earlyRssMiB == 0.0) result.problems.push_back("too few frames to measure memory");
  if (result.lateRssMiB - result.earlyRssMiB > options.allowedGrowthMiB)
    result.problems.push_back("resident memory grew by " + std::to_string(result.lateRssMiB - result.earlyRssMiB) +
                              " MiB");
  // Success is just the absence of problems, so a new check only has to add its line above this
  // point.
  result.ok = result.problems.empty();
  return result;
}
