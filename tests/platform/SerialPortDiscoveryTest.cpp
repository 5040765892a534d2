// Serial ports found through udev, checked against this machine's sysfs read
// directly: every tty whose device sits on a real bus is listed by its device
// node, and no virtual console, pseudo-terminal or port placeholder is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/devices/DeviceInterfaces.h"

namespace fs = std::filesystem;

TEST(SerialPortDiscovery, ListsExactlyTheTtysOfRealHardware) {
  std::set<std::string> expected;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
    if (!fs::exists(entry.path() / "device", ec)) continue;  // virtual: no parent device
    // Past the serial core's own port devices to the bus the hardware is on.
    fs::path device = fs::canonical(entry.path() / "device", ec);
    std::string bus = fs::read_symlink(device / "subsystem", ec).filename().string();
    while (!ec && bus == "serial-base") {
      device = device.parent_path();
      bus = fs::read_symlink(device / "subsystem", ec).filename().string();
    }
    if (ec || bus == "platform") continue;
    expected.insert("/dev/" + entry.path().filename().string());
  }

  CUdevDeviceInterfaceEnumerator udev;
  std::set<std::string> found;
  for (const DeviceInterfaceInfo& info : udev.Enumerate("86e0d1e0-8089-11d0-9ce4-08003e301f73")) {
    EXPECT_TRUE(found.insert(info.path).second) << "listed twice: " << info.path;
  }
  EXPECT_EQ(found, expected);
  for (const char* virtualTty : {"/dev/tty", "/dev/tty0", "/dev/console", "/dev/ptmx"})
    EXPECT_EQ(found.count(virtualTty), 0u) << virtualTty;
}
