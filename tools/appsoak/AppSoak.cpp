#include "tools/appsoak/AppSoak.h"

#include <stdlib.h>
#include <utime.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/DeviceNotices.h"
#include "app/GvarManual.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbSimulator.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/registry/Registry.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

constexpr char kPath[] = "/sys/devices/sim/usb1/1-4";

double RssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// Streams the frames one after another as the simulated box's bytes,
// synthesising each only when the box asks for it.
class FrameSource : public IUsbByteSource {
 public:
  FrameSource(int frames, std::int64_t firstStart) : m_frames(frames), m_firstStart(firstStart) {}
  std::size_t Read(BYTE* data, std::size_t max) override {
    while (m_position >= m_bytes.size()) {
      if (m_next > m_frames) return 0;
      if (m_next == m_frames) {
        m_bytes.assign(50000, 0);  // pushes the last block through the framing
      } else {
        m_bytes = CGvarSynth(Frame(m_next)).GenerateBytes();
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
  std::vector<BYTE> m_bytes;
  std::size_t m_position = 0;
};

void Touch(const std::string& path, std::int64_t seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  utime(path.c_str(), &times);
}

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
  std::string root = options.folder;
  if (root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-soak-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      result.problems.push_back("no temporary folder");
      return result;
    }
    root = pattern;
  }
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) setenv(v, root.c_str(), 1);
  RegistryReopenStore();

  auto devices = std::make_shared<CFakeDeviceInterfaceEnumerator>();
  auto usb = std::make_shared<CUsbSimulator>();
  auto previousEnumerator = SetDeviceInterfaceEnumerator(devices);
  SetDeviceNoticeSourceFactory([] { return std::make_unique<CFakeDeviceNoticeSource>(); });
  {
    CUsbBackendScope scope(usb);
    auto box = usb->AddDevice(kPath);
    devices->Add(kDefaultStationDeviceInterfaceGuid, {kPath, "USB GVAR interface"});

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    CTessmirApp app;
    app.Startup();
    const std::string level0 = root + "/level0";
    app.m_level0Folder = level0;
    app.m_station.archiveType = 1;
    app.m_station.archivePeriod = 1;
    // Files past the archive period, which the retention must take.
    const int oldFiles = 20;
    for (int i = 0; i < oldFiles; ++i) {
      Touch(level0 + "/GV_13_old" + std::to_string(i) + ".gl0", now - 3 * 86400);
      Touch(level0 + "/Weekly/0 Sunday/GV_13_old" + std::to_string(i) + ".gl0", now - 3 * 86400);
    }

    auto source = std::make_unique<FrameSource>(options.frames, now - 2 * 3600);
    box->SetSource(std::move(source));
    box->SetPaced(true, options.speedUp);
    const auto start = std::chrono::steady_clock::now();
    {
      CTessmirDlg window(app);
      window.show();
      window.IngestPageWidget()->OnLiveStart();
      const int early = std::max(1, options.frames / 10);
      const auto deadline = start + std::chrono::minutes(30);
      auto renamed = [&] { return CountFiles(level0, ".gl0") - CountFiles(level0 + "/Weekly", ".gl0"); };
      while (window.IsIngestRunning() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (result.earlyRssMiB == 0.0 && renamed() >= early) result.earlyRssMiB = RssMiB();
        if (box->WaitUntilDrained(0)) {
          // Everything sent: let the last frame through, then stop as an operator would.
          const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          window.IngestPageWidget()->OnStop();
        }
      }
      while (window.IsIngestRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      result.lateRssMiB = RssMiB();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    FrameSource names(options.frames, now - 2 * 3600);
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
      std::string quicklook = path.substr(0, path.size() - 3) + "qvd";
      if (std::filesystem::exists(quicklook)) ++result.quicklooksFound;
    }
    result.oldFilesLeft = 0;
    for (int i = 0; i < oldFiles; ++i) {
      result.oldFilesLeft += std::filesystem::exists(level0 + "/GV_13_old" + std::to_string(i) + ".gl0");
      result.oldFilesLeft += std::filesystem::exists(level0 + "/Weekly/0 Sunday/GV_13_old" + std::to_string(i) + ".gl0");
    }
    result.temporaryFilesLeft = CountFiles(level0, ".tmp");
    app.ExitInstance();
  }
  SetDeviceNoticeSourceFactory(nullptr);
  SetDeviceInterfaceEnumerator(previousEnumerator);

  if (result.oldFilesLeft) result.problems.push_back(std::to_string(result.oldFilesLeft) + " old files left");
  if (result.temporaryFilesLeft)
    result.problems.push_back(std::to_string(result.temporaryFilesLeft) + " temporary files left");
  if (result.earlyRssMiB == 0.0) result.problems.push_back("too few frames to measure memory");
  if (result.lateRssMiB - result.earlyRssMiB > options.allowedGrowthMiB)
    result.problems.push_back("resident memory grew by " + std::to_string(result.lateRssMiB - result.earlyRssMiB) +
                              " MiB");
  result.ok = result.problems.empty();
  if (!options.keep && options.folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  RegistryReopenStore();
  return result;
}
