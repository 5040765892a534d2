#include "platform/devices/DeviceInterfaces.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>

namespace {
std::string NormalisedGuid(const std::string& guid) {
  std::string s = guid;
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::mutex g_enumeratorMutex;
std::shared_ptr<IDeviceInterfaceEnumerator> g_enumerator;
}  // namespace

bool SameInterfaceGuid(const std::string& a, const std::string& b) {
  const std::string na = NormalisedGuid(a);
  return !na.empty() && na == NormalisedGuid(b);
}

std::vector<DeviceInterfaceInfo> CUdevDeviceInterfaceEnumerator::Enumerate(const std::string& interfaceGuid) {
  std::vector<DeviceInterfaceInfo> found;
  udev* context = udev_new();
  if (context == nullptr) return found;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate != nullptr) {
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_add_match_property(enumerate, kDeviceInterfaceGuidProperty, "*");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      const char* syspath = udev_list_entry_get_name(entry);
      udev_device* device = udev_device_new_from_syspath(context, syspath);
      if (device == nullptr) continue;
      const std::string type = Text(udev_device_get_devtype(device));
      const std::string guid = Text(udev_device_get_property_value(device, kDeviceInterfaceGuidProperty));
      if (type == "usb_device" && SameInterfaceGuid(guid, interfaceGuid)) {
        DeviceInterfaceInfo info;
        info.path = Text(udev_device_get_syspath(device));
        info.description = Text(udev_device_get_sysattr_value(device, "product"));
        if (info.description.empty()) info.description = Text(udev_device_get_property_value(device, "ID_MODEL"));
        found.push_back(std::move(info));
      }
      udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
  }
  udev_unref(context);
  std::sort(found.begin(), found.end(),
            [](const DeviceInterfaceInfo& a, const DeviceInterfaceInfo& b) { return a.path < b.path; });
  return found;
}

void CFakeDeviceInterfaceEnumerator::Add(const std::string& interfaceGuid, DeviceInterfaceInfo info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices.emplace_back(interfaceGuid, std::move(info));
}

void CFakeDeviceInterfaceEnumerator::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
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
  if (!g_enumerator) g_enumerator = std::make_shared<CUdevDeviceInterfaceEnumerator>();
  return g_enumerator;
}

std::shared_ptr<IDeviceInterfaceEnumerator> SetDeviceInterfaceEnumerator(
    std::shared_ptr<IDeviceInterfaceEnumerator> enumerator) {
  std::lock_guard<std::mutex> lock(g_enumeratorMutex);
  std::shared_ptr<IDeviceInterfaceEnumerator> previous = std::move(g_enumerator);
  g_enumerator = std::move(enumerator);
  return previous;
}
