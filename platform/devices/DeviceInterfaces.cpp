/*
 * Finds devices by interface GUID, either through libudev or from a list held in memory. The udev
 * enumerator sends the COM port GUID to a scan of tty devices and any other GUID to a scan of USB
 * devices marked with the GUID property; both go through ScanDevices, which owns the udev objects
 * and leaves the choice of devices to a callback. One enumerator is shared by the whole process
 * behind a mutex and can be swapped at run time.
 */
#include "platform/devices/DeviceInterfaces.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>

namespace {
// Braces are dropped only as a pair, so "{ab}" and "AB" both become "AB", while "{ab" keeps its
// brace.
std::string NormalisedGuid(const std::string& guid) {
  std::string s = guid;
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// libudev returns null for an attribute or property that is not there; here that becomes an empty
// string. The copy also outlives the device it came from.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::mutex g_enumeratorMutex;
std::shared_ptr<IDeviceInterfaceEnumerator> g_enumerator;
}  // namespace

bool SameInterfaceGuid(const std::string& a, const std::string& b) {
  const std::string na = NormalisedGuid(a);
  // An empty GUID matches nothing, not even another empty one, so a device without a GUID is not
  // taken for a match.
  return !na.empty() && na == NormalisedGuid(b);
}

bool IsRealSerialPort(udev_device* tty) {
  if (tty == nullptr) return false;
  // The parent belongs to the child device and is released with it, so it must not be unreferenced
  // here.
  udev_device* parent = udev_device_get_parent(tty);
  // Newer kernels put the serial core's own port devices in between.
  while (parent != nullptr && Text(udev_device_get_subsystem(parent)) == "serial-base")
    parent = udev_device_get_parent(parent);
  if (parent == nullptr) return false;
  // The 8250 driver registers its ports on the platform bus whether or not
  // a UART is there; real ones hang off PNP, PCI, USB and the like.
  return Text(udev_device_get_subsystem(parent)) != "platform" && udev_device_get_devnode(tty) != nullptr;
}

namespace {

// The devices of a subsystem (those with the property, when one is named),
// each passed to `take`, which turns the ones it wants into entries; the
// entries come back sorted by path.
template <class Take>
std::vector<DeviceInterfaceInfo> ScanDevices(const char* subsystem, const char* property, Take take) {
  // The result is empty both when nothing matches and when udev cannot be set up; callers cannot
  // tell the two apart.
  std::vector<DeviceInterfaceInfo> found;
  udev* context = udev_new();
  if (context == nullptr) return found;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate != nullptr) {
    udev_enumerate_add_match_subsystem(enumerate, subsystem);
    // The pattern lets through any value of the property. Comparing the value is left to the
    // callback, because GUIDs may differ in case and braces.
    if (property != nullptr) udev_enumerate_add_match_property(enumerate, property, "*");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      // A device can vanish between the scan and this look-up; it is skipped and the rest still
      // count.
      if (device == nullptr) continue;
      DeviceInterfaceInfo info;
      if (take(device, &info)) found.push_back(std::move(info));
      // The callback has copied what it needs into info by now, since strings got from the device
      // end with it.
      udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
  }
  udev_unref(context);
  // Sorting by path keeps the order the same from call to call, whatever order udev lists the
  // devices in.
  std::sort(found.begin(), found.end(),
            [](const DeviceInterfaceInfo& a, const DeviceInterfaceInfo& b) { return a.path < b.path; });
  return found;
}

}  // namespace

std::vector<DeviceInterfaceInfo> CUdevDeviceInterfaceEnumerator::EnumerateSerialPorts() {
  return ScanDevices("tty", nullptr, [](udev_device* device, DeviceInterfaceInfo* info) {
    // This check also ensures that the device node read next exists.
    if (!IsRealSerialPort(device)) return false;
    info->path = Text(udev_device_get_devnode(device));
    std::string model = Text(udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE"));
    // The hardware database's model name is preferred to the one the device reports. With neither,
    // the description stays empty and the port is still listed.
    if (model.empty()) model = Text(udev_device_get_property_value(device, "ID_MODEL"));
    if (!model.empty()) info->description = model + " (" + Text(udev_device_get_sysname(device)) + ")";
    return true;
  });
}

std::vector<DeviceInterfaceInfo> CUdevDeviceInterfaceEnumerator::Enumerate(const std::string& interfaceGuid) {
  if (SameInterfaceGuid(interfaceGuid, kComPortInterfaceGuid)) return EnumerateSerialPorts();
  return ScanDevices("usb", kDeviceInterfaceGuidProperty, [&](udev_device* device, DeviceInterfaceInfo* info) {
    const std::string type = Text(udev_device_get_devtype(device));
    const std::string guid = Text(udev_device_get_property_value(device, kDeviceInterfaceGuidProperty));
    // The usb subsystem also holds the interfaces of each device; asking for usb_device keeps one
    // physical device from being listed through them as well.
    if (type != "usb_device" || !SameInterfaceGuid(guid, interfaceGuid)) return false;
    info->path = Text(udev_device_get_syspath(device));
    info->description = Text(udev_device_get_sysattr_value(device, "product"));
    if (info->description.empty()) info->description = Text(udev_device_get_property_value(device, "ID_MODEL"));
    return true;
  });
}

void CFakeDeviceInterfaceEnumerator::Add(const std::string& interfaceGuid, DeviceInterfaceInfo info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices.emplace_back(interfaceGuid, std::move(info));
}

void CFakeDeviceInterfaceEnumerator::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Removes every entry with this path, under whatever GUID it was added.
  m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                 [&](const auto& device) { return device.second.path == path; }),
                  m_devices.end());
}

std::vector<DeviceInterfaceInfo> CFakeDeviceInterfaceEnumerator::Enumerate(const std::string& interfaceGuid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<DeviceInterfaceInfo> found;
  for (const auto& device : m_devices)
    if (SameInterfaceGuid(device.first, interfaceGuid)) found.push_back(device.second);
  return found;
}

std::shared_ptr<IDeviceInterfaceEnumerator> GetDeviceInterfaceEnumerator() {
  std::lock_guard<std::mutex> lock(g_enumeratorMutex);
  // Made on first use, and again after SetDeviceInterfaceEnumerator was given null.
  if (!g_enumerator) g_enumerator = std::make_shared<CUdevDeviceInterfaceEnumerator>();
  return g_enumerator;
}

std::shared_ptr<IDeviceInterfaceEnumerator> SetDeviceInterfaceEnumerator(
    std::shared_ptr<IDeviceInterfaceEnumerator> enumerator) {
  std::lock_guard<std::mutex> lock(g_enumeratorMutex);
  // The old enumerator is handed back so that the caller can restore it; callers that already hold
  // it can go on using it, as ownership is shared.
  std::shared_ptr<IDeviceInterfaceEnumerator> previous = std::move(g_enumerator);
  g_enumerator = std::move(enumerator);
  return previous;
}
