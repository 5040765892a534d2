// The main window offscreen: CPU (percent of one core) and peak memory while
// a live ingest from the simulated USB GVAR interface runs at the real GVAR
// rate, and while the window is idle.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/DeviceNotices.h"
#include "app/GvarManual.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbSimulator.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/locale/CLocale.h"
#include "platform/registry/Registry.h"
#include "tools/gvarsynth/GvarSynth.h"

namespace {

constexpr char kPath[] = "/sys/devices/sim/usb1/1-4";

QApplication& Application() {
  static std::unique_ptr<QApplication> app;
  if (!app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "halvane_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    ApplyCLocaleForNumbersAndTimes();
  }
  return *app;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory so far, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// A station of its own in a temporary home, with the simulated box plugged in.
class BenchStation {
 public:
  BenchStation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-appbench-XXXXXX").string();
    m_root = mkdtemp(pattern.data()) ? pattern : std::string();
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) setenv(v, m_root.c_str(), 1);
    RegistryReopenStore();
    SetDeviceInterfaceEnumerator(m_devices);
    SetDeviceNoticeSourceFactory([] { return std::make_unique<CFakeDeviceNoticeSource>(); });
    m_box = m_usb->AddDevice(kPath);
    m_devices->Add(kDefaultStationDeviceInterfaceGuid, {kPath, "USB GVAR interface"});
    m_app.Startup();
    m_app.m_level0Folder = m_root + "/level0";
    std::filesystem::create_directories(m_app.m_level0Folder);
    m_window = std::make_unique<CTessmirDlg>(m_app);
    m_window->show();
  }
  ~BenchStation() {
    m_window.reset();
    m_app.ExitInstance();
    SetDeviceNoticeSourceFactory(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
    RegistryReopenStore();
  }

  // Runs the event loop for the given time; answers CPU as percent of one core.
  double Run(double seconds) {
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (CpuSeconds() - cpu0) / wall * 100.0;
  }

  std::string m_root;
  std::shared_ptr<CFakeDeviceInterfaceEnumerator> m_devices = std::make_shared<CFakeDeviceInterfaceEnumerator>();
  std::shared_ptr<CUsbSimulator> m_usb = std::make_shared<CUsbSimulator>();
  CUsbBackendScope m_scope{m_usb};
  std::shared_ptr<CUsbSimDevice> m_box;
  CTessmirApp m_app;
  std::unique_ptr<CTessmirDlg> m_window;
};

void BM_WindowIdle(benchmark::State& state) {
  Application();
  BenchStation station;
  double cpu = 0.0;
  for (auto _ : state) cpu = station.Run(double(state.range(0)));
  state.counters["cpu_percent"] = cpu;
  state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_WindowIdle)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

// Full-width frames padded past 5 MiB, as a live ingest keeps them, streamed at
// the GVAR rate (about 20 s a frame).
void BM_WindowLiveIngestAtGvarRate(benchmark::State& state) {
  Application();
  BenchStation station;
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 8;
  o.columns = 20836;
  o.frames = 3;
  o.minFrameBytes = 5242880;
  station.m_box->SetSource(std::make_unique<CUsbMemorySource>(CGvarSynth(o).GenerateBytes()));
  station.m_box->SetPaced(true);
  double cpu = 0.0;
  for (auto _ : state) {
    station.m_window->IngestPageWidget()->OnLiveStart();
    cpu = station.Run(double(state.range(0)));
    station.m_window->IngestPageWidget()->OnStop();
  }
  state.counters["cpu_percent"] = cpu;
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["frames"] = double(std::distance(std::filesystem::directory_iterator(station.m_app.m_level0Folder),
                                                  std::filesystem::directory_iterator()));
}
BENCHMARK(BM_WindowLiveIngestAtGvarRate)->Arg(45)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
