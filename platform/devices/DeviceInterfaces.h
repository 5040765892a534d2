#pragma once
// Device interfaces found by their interface GUID, as the station looks for
// its USB GVAR interface. On Linux the GVAR interface is the USB device that
// the installed udev rule marks with the GUID in a device property; its
// device path is the device's sysfs path.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The station's device-interface GUID as shipped.
inline constexpr char kDefaultStationDeviceInterfaceGuid[] = "{6F3A9C2E-41B7-4D05-8E6A-2C94B1D7E358}";
// The interface class of serial (COM) ports: on Linux the tty devices that
// have a real parent device (not the virtual consoles and pseudo-terminals,
// nor the placeholders of serial ports that no hardware stands behind); the
// device path is the device node.
inline constexpr char kComPortInterfaceGuid[] = "{86E0D1E0-8089-11D0-9CE4-08003E301F73}";
// The udev property in which the rule names a device's interface GUID.
inline constexpr char kDeviceInterfaceGuidProperty[] = "HALVANE_DEVICE_INTERFACE_GUID";

struct DeviceInterfaceInfo {
  std::string path;         // the device path (sysfs path of the device)
  std::string description;  // the device's own description; may be empty
};

class IDeviceInterfaceEnumerator {
 public:
  virtual ~IDeviceInterfaceEnumerator() = default;
  // The present devices with the interface GUID, in a stable order.
  virtual std::vector<DeviceInterfaceInfo> Enumerate(const std::string& interfaceGuid) = 0;
};

// GUIDs compare without regard to case or surrounding braces.
bool SameInterfaceGuid(const std::string& a, const std::string& b);

class CUdevDeviceInterfaceEnumerator : public IDeviceInterfaceEnumerator {
 public:
  std::vector<DeviceInterfaceInfo> Enumerate(const std::string& interfaceGuid) override;

 private:
  std::vector<DeviceInterfaceInfo> EnumerateSerialPorts();
};

struct udev_device;
// A tty device that stands for a serial port of real hardware.
bool IsRealSerialPort(udev_device* tty);

// For tests: a list of devices that come and go on demand.
class CFakeDeviceInterfaceEnumerator : public IDeviceInterfaceEnumerator {
 public:
  void Add(const std::string& interfaceGuid, DeviceInterfaceInfo info);
  void Remove(const std::string& path);
  std::vector<DeviceInterfaceInfo> Enumerate(const std::string& interfaceGuid) override;

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, DeviceInterfaceInfo>> m_devices;
};

// The enumerator the station uses: udev unless replaced.
std::shared_ptr<IDeviceInterfaceEnumerator> GetDeviceInterfaceEnumerator();
std::shared_ptr<IDeviceInterfaceEnumerator> SetDeviceInterfaceEnumerator(
    std::shared_ptr<IDeviceInterfaceEnumerator> enumerator);
