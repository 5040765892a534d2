#pragma once
// A station of its own for the window's benchmark and soak runs: home,
// configuration, data and runtime folders in a temporary folder, a simulated
// USB GVAR interface listed with the station's GUID, device notices that
// never come, the application object started and the window shown
// (offscreen). Needs a QApplication.
#include <memory>
#include <string>

#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbSimulator.h"
#include "platform/devices/DeviceInterfaces.h"

class CSimulatedStation {
 public:
  static constexpr char kBoxPath[] = "/sys/devices/sim/usb1/1-4";

  // folder: the station's home, a new temporary folder when empty (removed
  // at the end unless kept).
  explicit CSimulatedStation(const std::string& folder = "", bool keep = false);
  ~CSimulatedStation();
  CSimulatedStation(const CSimulatedStation&) = delete;
  CSimulatedStation& operator=(const CSimulatedStation&) = delete;

  bool Ok() const { return m_started; }
  const std::string& Root() const { return m_root; }
  CTessmirApp& App() { return *m_app; }
  CTessmirDlg& Window() { return *m_window; }
  CUsbSimDevice& Box() { return *m_box; }
  // Closes the window and shuts the application down (the settings are saved).
  void ShutDown();

  // Keeps the event loop going for the time; answers the process's CPU time
  // over it as a percentage of one core.
  double Run(double seconds);

 private:
  std::string m_root;
  bool m_removeRoot = false;
  bool m_started = false;
  std::shared_ptr<CFakeDeviceInterfaceEnumerator> m_devices = std::make_shared<CFakeDeviceInterfaceEnumerator>();
  std::shared_ptr<IDeviceInterfaceEnumerator> m_previousDevices;
  std::shared_ptr<CUsbSimulator> m_usb = std::make_shared<CUsbSimulator>();
  std::unique_ptr<CUsbBackendScope> m_usbScope;
  std::shared_ptr<CUsbSimDevice> m_box;
  std::unique_ptr<CTessmirApp> m_app;
  std::unique_ptr<CTessmirDlg> m_window;
};

// The process's resident memory now and at its peak, in MiB (from /proc).
double ResidentMiB();
double PeakResidentMiB();
