/*
 * Turns udev events into device notices for one handler. Registering opens a monitor filtered to
 * serial ports or whole USB devices, and a socket notifier calls the receiving method from the Qt
 * event loop, which builds the notice and passes it on. Code that needs a source gets one from the
 * creating function, which prefers a factory if one was set.
 */
#include "app/DeviceNotices.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <mutex>

#include "platform/devices/DeviceInterfaces.h"
#include "platform/log/PlatformLog.h"

namespace {

// libudev returns null for a missing value, and a std::string must not be built from null.
std::string Text(const char* s) { return s ? s : ""; }

// The USB devices that the udev rule marks with an interface GUID.
class CUdevDeviceNoticeSource : public IDeviceNoticeSource {
 public:
  ~CUdevDeviceNoticeSource() override { Unregister(); }

  bool Register(const std::string& interfaceGuid, DeviceNoticeHandler handler) override {
    Unregister();
    m_guid = interfaceGuid;
    m_handler = std::move(handler);
    m_udev = udev_new();
    if (!m_udev) return Fail("udev is not available: device notices are off");
    // The COM port GUID selects the tty subsystem; another GUID selects USB devices and relies on
    // the property read in Receive.
    m_serial = SameInterfaceGuid(interfaceGuid, kComPortInterfaceGuid);
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor ||
        (m_serial ? udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr)
                  : udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device")) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0)
      return Fail("The udev monitor cannot be started: device notices are off");
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Receive(); });
    return true;
  }

  void Unregister() override {
    // The notifier goes first because it watches the monitor's descriptor, which closes with the
    // monitor. Null members are skipped, so this also cleans up after a Register that failed
    // half-way.
    m_notifier.reset();
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    m_handler = nullptr;
  }

 private:
  bool Fail(const std::string& line) {
    PlatformLog(line);
    Unregister();
    return false;
  }

  void Receive() {
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (!device) return;
    const std::string action = Text(udev_device_get_action(device));
    DeviceNotice notice;
    if (m_serial) {
      // A port that has gone has no parent left to look at: any tty outside
      // the virtual ones counts.
      const std::string devpath = Text(udev_device_get_devpath(device));
      const bool real = action == "add" ? IsRealSerialPort(device) : devpath.rfind("/devices/virtual/", 0) != 0;
      if (real) notice.interfaceGuid = m_guid;
    } else {
      // A device without the property gives an empty GUID and is dropped below. The GUID is the
      // device's own and is not compared with m_guid here.
      notice.interfaceGuid = Text(udev_device_get_property_value(device, kDeviceInterfaceGuidProperty));
    }
    notice.path = Text(m_serial ? udev_device_get_devnode(device) : udev_device_get_syspath(device));
    notice.arrival = action == "add";
    // The strings in the notice are copies, so the device can be released before the handler runs.
    udev_device_unref(device);
    if ((action == "add" || action == "remove") && !notice.interfaceGuid.empty() && m_handler) m_handler(notice);
  }

  std::string m_guid;
  bool m_serial = false;
  DeviceNoticeHandler m_handler;
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

std::mutex g_factoryMutex;
DeviceNoticeSourceFactory g_factory;

}  // namespace

bool CFakeDeviceNoticeSource::Register(const std::string&, DeviceNoticeHandler handler) {
  m_handler = std::move(handler);
  return true;
}

void CFakeDeviceNoticeSource::Unregister() { m_handler = nullptr; }

void CFakeDeviceNoticeSource::Send(const DeviceNotice& notice) {
  if (m_handler) m_handler(notice);
}

std::unique_ptr<IDeviceNoticeSource> CreateDeviceNoticeSource() {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  // The factory runs with the mutex held, so it must not create a source through this function or
  // set a factory itself: std::mutex is not recursive.
  if (g_factory) return g_factory();
  return std::make_unique<CUdevDeviceNoticeSource>();
}

void SetDeviceNoticeSourceFactory(DeviceNoticeSourceFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  // An empty factory brings the udev source back.
  g_factory = std::move(factory);
}
