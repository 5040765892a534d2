/*
 * Builds a whole running station inside this process, so that a benchmark or soak run touches
 * neither real hardware nor the user's settings. The constructor first redirects the home folders,
 * then swaps in simulated devices and a simulated USB backend, and only then starts the
 * application and shows its window, so startup already meets the replacements. The destructor
 * takes this down in reverse. Between the two, Run keeps the event loop turning and measures the
 * processor time it costs.
 */
#include "tools/appsoak/SimulatedStation.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/DeviceNotices.h"
#include "platform/registry/Registry.h"

namespace {

// The colon in the prefix makes the whole field name match. The kernel gives kB, so a value of
// 20480 comes back as 20.0; a field that is not found gives 0.
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  return 0.0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double ResidentMiB() { return StatusMiB("VmRSS"); }
double PeakResidentMiB() { return StatusMiB("VmHWM"); }

CSimulatedStation::CSimulatedStation(const std::string& folder, bool keep) : m_root(folder) {
  if (m_root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-station-XXXXXX").string();
    // mkdtemp fills in the X characters in place. When it fails, the early return leaves m_started
    // false, so callers must ask Ok() before using App() or Window().
    if (!mkdtemp(pattern.data())) return;
    m_root = pattern;
    m_removeRoot = !keep;
  }
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    setenv(v, m_root.c_str(), 1);
  RegistryReopenStore();
  m_previousDevices = SetDeviceInterfaceEnumerator(m_devices);
  SetDeviceNoticeSourceFactory([] { return std::make_unique<CFakeDeviceNoticeSource>(); });
  m_usbScope = std::make_unique<CUsbBackendScope>(m_usb);
  m_box = m_usb->AddDevice(kBoxPath);
  m_devices->Add(kDefaultStationDeviceInterfaceGuid, {kBoxPath, "USB GVAR interface"});
  m_app = std::make_unique<CTessmirApp>();
  if (!m_app->Startup()) return;
  m_app->m_level0Folder = m_root + "/level0";
  std::filesystem::create_directories(m_app->m_level0Folder);
  m_window = std::make_unique<CTessmirDlg>(*m_app);
  m_window->show();
  m_started = true;
}

void CSimulatedStation::ShutDown() {
  // The window was built on a reference to the application, so it has to go first.
  m_window.reset();
  if (m_app) m_app->ExitInstance();
}

CSimulatedStation::~CSimulatedStation() {
  ShutDown();
  m_app.reset();
  m_usbScope.reset();
  SetDeviceNoticeSourceFactory(nullptr);
  if (m_previousDevices) SetDeviceInterfaceEnumerator(m_previousDevices);
  RegistryReopenStore();
  if (m_removeRoot) {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
}

double CSimulatedStation::Run(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  // The program's own kind of loop, so that the figures are the window's.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
  loop.exec();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Processor time counts all threads, so the result can exceed 100; 0.5 s used over 2 s gives 25.
  return (CpuSeconds() - cpu0) / wall * 100.0;
}
