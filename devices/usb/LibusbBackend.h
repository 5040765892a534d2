#pragma once
// The driver stand-in for real hardware, over libusb-1.0. A device path is
// the device's sysfs path (a stable identity); it is opened through its
// device node. All handles opened on one path share one libusb connection,
// which alone claims the interface.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/usb/UsbBackend.h"

struct libusb_context;
class CLibusbDevice;

class CLibusbBackend : public IUsbBackend, public std::enable_shared_from_this<CLibusbBackend> {
 public:
  CLibusbBackend();
  ~CLibusbBackend() override;

  DWORD Open(const std::string& devicePath, std::unique_ptr<IUsbHandle>* handle) override;

  // The device node of a sysfs USB device path ("/dev/bus/usb/BBB/DDD"), or
  // empty with a status when the path is no USB device.
  static std::string DeviceNodeOf(const std::string& sysfsPath, DWORD* status);
  // Statuses for libusb's error codes and transfer states.
  static DWORD StatusOfLibusbError(int error);
  static DWORD StatusOfTransfer(int transferStatus);

 private:
  friend class CLibusbDevice;
  bool EnsureContext();
  void Release(const std::string& key);

  std::mutex m_mutex;
  libusb_context* m_context = nullptr;
  bool m_contextFailed = false;
  std::thread m_events;
  std::atomic<bool> m_stopEvents{false};
  std::map<std::string, std::weak_ptr<CLibusbDevice>> m_devices;
};
