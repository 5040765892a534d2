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
#include "devices/usb/UsbTypes.h"

struct libusb_context;
struct libusb_transfer;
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
  // The request-type byte of the control transfer for a vendor request.
  static BYTE RequestTypeOf(bool in, const TUsbVendorRequest& request);
  // The packets of an isochronous read as the buffer's header lays them out:
  // the first packet's offset, the spacing of the packets and their count;
  // ERROR_INVALID_PARAMETER for a header that does not fit the buffer.
  static DWORD IsoGeometryOf(const CUsbIoBuf& buffer, DWORD* firstOffset, DWORD* packetSize, DWORD* packets);
  // Fills the packet descriptors of the buffer from a finished isochronous
  // transfer; answers the transfer's status, moved the bytes of the good
  // packets.
  static DWORD CollectIsoTransfer(const libusb_transfer& transfer, CUsbIoBuf* buffer, DWORD* moved);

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
