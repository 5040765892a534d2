// The libusb back end, as far as it goes without a USB GVAR interface
// plugged in.
#include <gtest/gtest.h>

#include <libusb.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "devices/usb/BrenlowUSBInterface.h"
#include "devices/usb/LibusbBackend.h"

namespace {

// Each test gets its own temporary directory and runs with the libusb back end installed through
// the scope object. Tests on device paths build small sysfs look-alikes there, so no hardware is
// needed.
class UsbLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array: mkdtemp replaces the X characters in place, and m_dir then takes
    // the resulting name.
    char pattern[] = "/tmp/usb-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // A directory shaped like a sysfs USB device.
  std::string FakeSysfsDevice(const char* name, const char* bus, const char* address) {
    const std::string path = m_dir + "/" + name;
    std::filesystem::create_directories(path);
    // A null argument leaves the file out, to imitate a device that is not USB. The newline
    // matches real sysfs attributes, and the temporary stream closes the file before the path is
    // returned.
    if (bus != nullptr) std::ofstream(path + "/busnum") << bus << "\n";
    if (address != nullptr) std::ofstream(path + "/devnum") << address << "\n";
    return path;
  }

  // Must stay declared above m_scope, whose initializer reads it.
  std::shared_ptr<CLibusbBackend> m_backend = std::make_shared<CLibusbBackend>();
  CUsbBackendScope m_scope{m_backend};
  std::string m_dir;
};

TEST_F(UsbLibusbTest, DeviceNodeFromSysfs) {
  // Starts non-zero so that the 0 expected below proves that the call wrote it.
  DWORD status = 1;
  // Both numbers are padded to three digits: 3 becomes 003 and 17 becomes 017.
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("3-1", "3", "17"), &status), "/dev/bus/usb/003/017");
  EXPECT_EQ(status, 0u);
  // A directory without the number files is "not supported", while a missing directory is "not
  // found"; the Open test below expects the same distinction.
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("no-usb", nullptr, nullptr), &status), "");
  EXPECT_EQ(status, DWORD(USB_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(CLibusbBackend::DeviceNodeOf(FakeSysfsDevice("garbage", "x", "2"), &status), "");
  // The value parses as digits but does not fit in 32 bits.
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
  // Any non-zero status will do; the test does not depend on which error libusb reports.
  EXPECT_NE(status, 0u);
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(UsbLibusbTest, InterfaceOnMissingHardware) {
  CBrenlowUSBGVARInterface usb;
  // Buffers can be allocated before a device is open, and the failed Open that follows must still
  // leave Close working.
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  EXPECT_FALSE(usb.Open(m_dir + "/absent"));
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_FALSE(usb.Start());
  EXPECT_EQ(usb.GetStatus(), 0);
  EXPECT_TRUE(usb.Close());
}

TEST(UsbLibusbRecords, VendorRequestsBecomeVendorControlTransfersToTheDevice) {
  const TUsbVendorRequest status{kUsbShortTransferOk, kUsbRequestTypeVendor, kUsbRecipientDevice, 0, 2, 0, 0};
  const TUsbVendorRequest streamOn{0, kUsbRequestTypeVendor, kUsbRecipientDevice, 0, 1, 1, 0};
  // In a USB request type, bit 7 is the direction, bits 5 and 6 the type and the low bits the
  // recipient: 0x80 (to the host) + 0x40 (vendor) + 0 (device) = 0xC0. The outgoing request lacks
  // bit 7.
  EXPECT_EQ(CLibusbBackend::RequestTypeOf(true, status), 0xC0);
  EXPECT_EQ(CLibusbBackend::RequestTypeOf(false, streamOn), 0x40);
}

// A GVAR transfer buffer as the reader prepares it.
void PrepareGvarBuffer(CUsbIoBuf& buffer) {
  ASSERT_TRUE(buffer.AllocateOwn(CUsbIoBuf::IsoBufferSize(320, 16)));
  ASSERT_TRUE(buffer.InitIsoHeader(320, 16));
  // Covers the header and descriptors too, 5328 bytes in all, not just the 5120 bytes of packet
  // data.
  buffer.NumberOfBytesToTransfer = buffer.Size;
}

TEST(UsbLibusbRecords, IsoGeometryFromTheBufferHeader) {
  CUsbIoBuf buffer;
  PrepareGvarBuffer(buffer);
  DWORD first = 0, step = 0, packets = 0;
  ASSERT_EQ(CLibusbBackend::IsoGeometryOf(buffer, &first, &step, &packets), 0u);
  EXPECT_EQ(first, 208u);
  EXPECT_EQ(step, 320u);
  EXPECT_EQ(packets, 16u);

  struct Case {
    const char* name;
    // Word 0 is the packet count, 16 the offset of packet 0 and 28 the offset of packet 1. For
    // example, 500 descriptors would need 16 + 6000 bytes, and a distance of 400 between packets
    // would carry sixteen of them to 208 + 6400 = 6608, past 5328.
    std::size_t at;  // byte offset of the word to change
    DWORD value;
  } cases[] = {
      {"no packets", 0, 0},
      {"more descriptors than the buffer holds", 0, 500},
      {"first packet inside the descriptors", 16, 100},
      {"first packet past the end", 16, 5328},
      {"packets out of order", 28, 100},
      {"packets running past the end", 28, 208 + 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each row, so that one damaged word is tested at a time.
    CUsbIoBuf bad;
    PrepareGvarBuffer(bad);
    std::memcpy(bad.Buffer + c.at, &c.value, 4);
    EXPECT_EQ(CLibusbBackend::IsoGeometryOf(bad, &first, &step, &packets), DWORD(ERROR_INVALID_PARAMETER));
  }
  buffer.NumberOfBytesToTransfer = buffer.Size + 1;  // more than the buffer has
  EXPECT_EQ(CLibusbBackend::IsoGeometryOf(buffer, &first, &step, &packets), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(UsbLibusbRecords, FinishedIsoTransferFillsThePacketDescriptors) {
  CUsbIoBuf buffer;
  PrepareGvarBuffer(buffer);
  libusb_transfer* transfer = libusb_alloc_transfer(16);
  ASSERT_NE(transfer, nullptr);
  // The transfer is never submitted, so the handle and callback can be null; the loop below fills
  // in the results a device would have produced.
  libusb_fill_iso_transfer(transfer, nullptr, 0x81, buffer.Buffer + 208, 16 * 320, 16, nullptr, nullptr, 0);
  libusb_set_iso_packet_lengths(transfer, 320);
  // What the device sent: packet i carries i * 20 bytes of the letter 'a' + i;
  // packet 5 arrived damaged and packet 9 claims more than its area.
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    libusb_iso_packet_descriptor& d = transfer->iso_packet_desc[i];
    d.actual_length = static_cast<unsigned>(i * 20);
    d.status = i == 5 ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_COMPLETED;
    if (i == 9) d.actual_length = 321;
    // Each packet keeps its full 320-byte area however little arrived. The limit stops packet 9,
    // which claims 321 bytes, from spilling into the area of packet 10.
    std::memset(buffer.Buffer + 208 + i * 320, 'a' + i, std::min(d.actual_length, 320u));
    if (i != 5 && i != 9) expected.append(std::size_t(i * 20), char('a' + i));
  }

  struct Case {
    libusb_transfer_status status;
    DWORD expected;
  } cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, 0},
      {LIBUSB_TRANSFER_CANCELLED, USB_ERROR_OPERATION_ABORTED},
      {LIBUSB_TRANSFER_NO_DEVICE, USB_ERROR_DEVICE_NOT_CONNECTED},
      {LIBUSB_TRANSFER_TIMED_OUT, USB_ERROR_SEM_TIMEOUT},
      {LIBUSB_TRANSFER_ERROR, USB_ERROR_GEN_FAILURE},
      {LIBUSB_TRANSFER_STALL, USB_ERROR_GEN_FAILURE},
      {LIBUSB_TRANSFER_OVERFLOW, USB_ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    transfer->status = c.status;
    DWORD moved = 0;
    EXPECT_EQ(CLibusbBackend::CollectIsoTransfer(*transfer, &buffer, &moved), c.expected);
    // 20 * (120 - 5 - 9) = 2120 bytes in every row: intact packets are collected even when the
    // transfer as a whole failed.
    EXPECT_EQ(moved, expected.size());
  }
  std::string got;
  EXPECT_TRUE(buffer.ForEachIsoPacketDo([&](const BYTE* p, DWORD n) {
    got.append(reinterpret_cast<const char*>(p), n);
    return true;
  }));
  EXPECT_EQ(got, expected);
  TUsbIsoPacket damaged;
  std::memcpy(&damaged, buffer.Buffer + 16 + 5 * 12, sizeof damaged);
  // The damaged packet keeps its place, 1808, and is marked by its status, which is why the walk
  // above left it out.
  EXPECT_EQ(damaged.Offset, 208u + 5 * 320);
  EXPECT_EQ(damaged.Status, USBD_STATUS_ISO_PACKET_ERROR);
  libusb_free_transfer(transfer);
}

TEST(UsbLibusbRecords, LibusbErrorsBecomeWindowsStatuses) {
  const std::pair<int, DWORD> cases[] = {
      {LIBUSB_SUCCESS, 0},
      {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
      {LIBUSB_ERROR_NO_DEVICE, USB_ERROR_DEVICE_NOT_CONNECTED},
      {LIBUSB_ERROR_BUSY, USB_ERROR_BUSY},
      {LIBUSB_ERROR_TIMEOUT, USB_ERROR_SEM_TIMEOUT},
      {LIBUSB_ERROR_PIPE, USB_ERROR_GEN_FAILURE},
      {LIBUSB_ERROR_INVALID_PARAM, ERROR_INVALID_PARAMETER},
  };
  // The libusb code is streamed into the message because the loop has no trace to name the failing
  // row.
  for (auto [error, status] : cases) EXPECT_EQ(CLibusbBackend::StatusOfLibusbError(error), status) << error;
}

}  // namespace
