// The libusb back end, as far as it goes without a USB GVAR interface
// plugged in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "devices/usb/BrenlowUSBInterface.h"
#include "devices/usb/LibusbBackend.h"

namespace {

class UsbLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/usb-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // A directory shaped like a sysfs USB device.
  std::string FakeSysfsDevice(const char* name, const char* bus, const char* address) {
    const std::string path = m_dir + "/" + name;
    std::filesystem::create_directories(path);
    if (bus != nullptr) std::ofstream(path + "/busnum") << bus << "\n";
    if (address != nullptr) std::ofstream(path + "/devnum") << address << "\n";
    return path;
  }

  std::shared_ptr<CLibusbBackend> m_backend = std::make_shared<CLibusbBackend>();
  CUsbBackendScope m_scope{m_backend};
  std::string m_dir;
};

TEST_F(UsbLibusbTest, DeviceNodeFromSysfs) {
  DWORD status = 1;
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("3-1", "3", "17"), &status), "/dev/bus/usb/003/017");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("no-usb", nullptr, nullptr), &status), "");
  EXPECT_EQ(status, DWORD(USB_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("garbage", "x", "2"), &status), "");
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("huge", "1", "99999999999"), &status), "");
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(m_dir + "/absent", &status), "");
  EXPECT_EQ(status, DWORD(USBIO_ERR_DEVICE_NOT_FOUND));
}

TEST_F(UsbLibusbTest, OpenFailuresAnswerTheirStatus) {
  CUsbIo io;
  EXPECT_EQ(io.Open((m_dir + "/absent").c_str(), true), USBIO_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(io.Open(FakeSysfsDevice("no-usb", nullptr, nullptr).c_str(), true), DWORD(USB_ERROR_NOT_SUPPORTED));
  // A USB device whose node is not there (unplugged between enumeration and
  // open).
  EXPECT_EQ(io.Open(FakeSysfsDevice("999-9", "999", "999").c_str(), true), USBIO_ERR_DEVICE_NOT_FOUND);
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(UsbLibusbTest, NodeThatIsNoUsbDeviceIsRefused) {
  // libusb is started and asked to take a character device that is not
  // USB: it must refuse without leaving anything open.
  CUsbIo io;
  const DWORD status = io.Open("/dev/null", false);
  EXPECT_NE(status, 0u);
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(UsbLibusbTest, InterfaceOnMissingHardware) {
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  EXPECT_FALSE(usb.Open(m_dir + "/absent"));
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_FALSE(usb.Start());
  EXPECT_EQ(usb.GetStatus(), 0);
  EXPECT_TRUE(usb.Close());
}

}  // namespace
