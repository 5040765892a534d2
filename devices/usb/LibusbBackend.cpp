/*
 * Serves the driver-style calls of a USB handle, ioctl codes and Windows-like status values,
 * through libusb on a device node. Open resolves the path and finds or makes the one CLibusbDevice
 * for it; each handle then has its own endpoint and its own transfers. A read goes from SubmitRead
 * to libusb, comes back on the back end's event thread in Callback, gets its packet table filled
 * in by CollectIsoTransfer and is handed over with CompleteTransfer. Handles own the device and
 * the device owns the back end, which keeps only weak references back, so the libusb context
 * outlives every open device.
 */
#include "devices/usb/LibusbBackend.h"

#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "devices/usb/UsbIo.h"
#include "platform/log/PlatformLog.h"
#include "devices/usb/UsbTypes.h"

namespace {
// The driver contract this back end fulfils: API version 2.50.
constexpr WORD kLibusbDriverApiVersion = (2 << 8) | 50;
// Must not be 0, which libusb takes as no limit at all.
constexpr unsigned kControlTimeoutMs = 5000;

DWORD StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return USBIO_ERR_DEVICE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return USB_ERROR_BUSY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return USB_ERROR_GEN_FAILURE;
  }
}

bool ReadSysfsNumber(const std::string& file, unsigned* value) {
  std::ifstream in(file);
  unsigned long v = 0;
  // More than three digits could not be a name under /dev/bus/usb as DeviceNodeOf builds it; the
  // caller's value is then left alone.
  if (!(in >> v) || v > 999) return false;
  *value = static_cast<unsigned>(v);
  return true;
}
}  // namespace

// ---------------------------------------------------------------- device

// One connection to a device, shared by every handle opened on its path.
class CLibusbDevice {
 public:
  // Takes over the descriptor and the libusb handle; both are closed in the destructor.
  CLibusbDevice(std::shared_ptr<CLibusbBackend> backend, std::string key, int fd, libusb_device_handle* handle)
      : m_backend(std::move(backend)), m_key(std::move(key)), m_fd(fd), m_handle(handle) {}
  // The order matters: interfaces are released through the open handle, and the handle is closed
  // before the descriptor it wraps, which libusb leaves to its caller. Release comes last; by now
  // the back end's weak reference has expired, which is what it checks.
  ~CLibusbDevice() {
    ReleaseInterfaces();
    libusb_close(m_handle);
    ::close(m_fd);
    m_backend->Release(m_key);
  }

  libusb_device_handle* Handle() const { return m_handle; }
  CLibusbBackend* Backend() const { return m_backend.get(); }

  DWORD Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CLibusbBackend::StatusOfLibusbError(libusb_reset_device(m_handle));
  }

  // The count is checked before anything is touched, so an oversized record leaves the present
  // claims alone. The old interfaces are then released, because libusb refuses to change the
  // configuration while any is claimed.
  DWORD Configure(const TUsbConfiguration& configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (configuration.NbOfInterfaces > kUsbMaxInterfaces) return ERROR_INVALID_PARAMETER;
    ReleaseInterfacesLocked();
    const int value = ConfigurationValue(configuration.ConfigurationIndex);
    if (value < 0) return ERROR_INVALID_PARAMETER;
    int active = -1;
    // Setting the active configuration again would reset the device's state.
    if (libusb_get_configuration(m_handle, &active) != 0 || active != value) {
      const int r = libusb_set_configuration(m_handle, value);
      if (r != 0) return CLibusbBackend::StatusOfLibusbError(r);
    }
    for (WORD i = 0; i < configuration.NbOfInterfaces; ++i) {
      const TUsbInterfaceSetting& setting = configuration.InterfaceList[i];
      int r = libusb_claim_interface(m_handle, setting.InterfaceIndex);
      if (r != 0) return CLibusbBackend::StatusOfLibusbError(r);
      // Noted before the alternate setting is tried, so that a failure there still leaves the
      // claim on the list for the next Configure, Unconfigure or the destructor to release.
      m_claimed.push_back(setting.InterfaceIndex);
      r = libusb_set_interface_alt_setting(m_handle, setting.InterfaceIndex, setting.AlternateSettingIndex);
      if (r != 0) return CLibusbBackend::StatusOfLibusbError(r);
    }
    return 0;
  }

  // Gives up the claimed interfaces only; the device's active configuration stays as it is.
  DWORD Unconfigure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseInterfacesLocked();
    return 0;
  }

 private:
  // The record names a configuration by index; a device that has a
  // configuration of that value takes it, else the one at that index.
  int ConfigurationValue(WORD index) {
    libusb_device* device = libusb_get_device(m_handle);
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return -1;
    int atIndex = -1;
    for (uint8_t i = 0; i < descriptor.bNumConfigurations; ++i) {
      libusb_config_descriptor* config = nullptr;
      if (libusb_get_config_descriptor(device, i, &config) != 0) continue;
      const int value = config->bConfigurationValue;
      libusb_free_config_descriptor(config);
      // With index 1, a device whose only configuration has value 1 matches here at i = 0,
      // although it has nothing at index 1. A device with values 2 and 3 matches no value and gets
      // 3, the one at index 1. With neither the result is -1.
      if (value == index) return value;
      if (i == index) atIndex = value;
    }
    return atIndex;
  }
  void ReleaseInterfaces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseInterfacesLocked();
  }
  // For callers that already hold m_mutex, such as Configure: it is not recursive, so locking it
  // again would hang.
  void ReleaseInterfacesLocked() {
    for (int interfaceNumber : m_claimed) libusb_release_interface(m_handle, interfaceNumber);
    m_claimed.clear();
  }

  std::shared_ptr<CLibusbBackend> m_backend;
  std::string m_key;
  int m_fd;
  libusb_device_handle* m_handle;
  std::mutex m_mutex;
  std::vector<int> m_claimed;
};

// ---------------------------------------------------------------- handle

namespace {
// What a handle and libusb's event thread share about the handle's reads.
// Slots hold it too, so that a transfer libusb never gave back cannot reach
// a handle that is gone.
struct HandleState {
  // Guards completing and each slot's inFlight, and is held while the handle's slots are looked up
  // or walked through.
  std::mutex mutex;
  std::condition_variable cv;
  int completing = 0;  // callbacks handing a buffer back right now
};

// One slot belongs to one buffer and is the user data of its transfer, so its address must stay
// the same while the transfer is in flight; the map holds it by pointer for that reason.
struct TransferSlot {
  std::shared_ptr<HandleState> state;
  CUsbIoBuf* buffer = nullptr;
  libusb_transfer* transfer = nullptr;
  bool inFlight = false;
};

// A handle binds one endpoint and keeps a slot for each buffer ever submitted on it. Submitting
// and aborting happen on the caller's thread, completion on the event thread, and HandleState
// keeps the two in step.
class CLibusbHandle : public IUsbHandle {
 public:
  explicit CLibusbHandle(std::shared_ptr<CLibusbDevice> device) : m_device(std::move(device)) {}

  ~CLibusbHandle() override {
    // Cancelling only asks: each transfer still ends in Callback, so the wait below is what makes
    // it possible to free them. Abort takes the state's mutex itself and must therefore run before
    // it is locked here.
    Abort();
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const bool idle = m_state->cv.wait_for(lock, std::chrono::milliseconds(kUsbTransferWaitMs), [this] {
      if (m_state->completing > 0) return false;
      for (auto& slot : m_slots)
        if (slot.second->inFlight) return false;
      return true;
    });
    if (!idle) {
      // libusb may still call back into these: keep them.
      PlatformLog("[USB] Transfers did not end when the device was closed; keeping their memory");
      // Each leaked slot still holds the shared state, so a late Callback finds its slot, mutex
      // and counters.
      for (auto& slot : m_slots) (void)slot.second.release();
      m_slots.clear();
      return;
    }
    for (auto& slot : m_slots) libusb_free_transfer(slot.second->transfer);
  }

  DWORD Ioctl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
              DWORD* bytesReturned) override {
    *bytesReturned = 0;
    switch (code) {
      case IOCTL_USBIO_GET_DRIVER_INFO: {
        if (output == nullptr || outputSize < sizeof(TUsbDriverInfo)) return ERROR_INSUFFICIENT_BUFFER;
        TUsbDriverInfo info{};
        info.APIVersion = kLibusbDriverApiVersion;
        std::memcpy(output, &info, sizeof info);
        *bytesReturned = sizeof info;
        return 0;
      }
      case IOCTL_USBIO_RESET_DEVICE:
        return m_device->Reset();
      case IOCTL_USBIO_SET_CONFIGURATION: {
        TUsbConfiguration configuration;
        // The records are copied out of the untyped input after a size check, so they need no
        // particular alignment there.
        if (input == nullptr || inputSize < sizeof configuration) return ERROR_INVALID_PARAMETER;
        std::memcpy(&configuration, input, sizeof configuration);
        return m_device->Configure(configuration);
      }
      case IOCTL_USBIO_UNCONFIGURE_DEVICE:
        return m_device->Unconfigure();
      case IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST:
      case IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST: {
        TUsbVendorRequest request;
        if (input == nullptr || inputSize < sizeof request) return ERROR_INVALID_PARAMETER;
        std::memcpy(&request, input, sizeof request);
        // The length field of a control transfer has 16 bits, so 65535 bytes is the most; a larger
        // size would be cut off by the cast below.
        if (outputSize > 0xFFFF || (outputSize > 0 && output == nullptr)) return ERROR_INVALID_PARAMETER;
        const bool in = code == IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST;
        const int r = libusb_control_transfer(m_device->Handle(), CLibusbBackend::RequestTypeOf(in, request),
                                              request.Request, request.Value, request.Index,
                                              static_cast<unsigned char*>(output), static_cast<uint16_t>(outputSize),
                                              kControlTimeoutMs);
        if (r < 0) return CLibusbBackend::StatusOfLibusbError(r);
        *bytesReturned = static_cast<DWORD>(r);
        return 0;
      }
      case IOCTL_USBIO_BIND_PIPE:
        if (input == nullptr || inputSize < 1) return ERROR_INVALID_PARAMETER;
        // Only remembered here; whether it is an IN endpoint is checked when a read is submitted.
        // Other handles on the same device keep their own.
        m_endpoint = *static_cast<const BYTE*>(input);
        return 0;
      case IOCTL_USBIO_ABORT_PIPE:
        // Returns without waiting. The cancelled reads come back later through Callback, with
        // USB_ERROR_OPERATION_ABORTED.
        Abort();
        return 0;
      default:
        return USB_ERROR_INVALID_FUNCTION;
    }
  }

  DWORD SubmitRead(CUsbIoBuf* buffer) override {
    // The top bit of the address means IN, so 0x81 passes and 0x01 does not; 0 means no pipe was
    // bound.
    if (m_endpoint == 0 || (m_endpoint & LIBUSB_ENDPOINT_IN) == 0) return ERROR_INVALID_HANDLE;
    DWORD firstOffset = 0, packetSize = 0, n = 0;
    if (buffer == nullptr || CLibusbBackend::IsoGeometryOf(*buffer, &firstOffset, &packetSize, &n) != 0)
      return ERROR_INVALID_PARAMETER;

    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A buffer finds its slot again by its address. It must not be submitted a second time while
    // its transfer is still in flight, since the slot and transfer are filled in anew here.
    auto& slot = m_slots[buffer];
    if (!slot) slot = std::make_unique<TransferSlot>();
    // The packet descriptors are allocated along with the transfer. One last used for 16 packets
    // serves again for 16 or 8, but has to be replaced for 32.
    if (slot->transfer != nullptr && slot->transfer->num_iso_packets < static_cast<int>(n)) {
      libusb_free_transfer(slot->transfer);
      slot->transfer = nullptr;
    }
    if (slot->transfer == nullptr) slot->transfer = libusb_alloc_transfer(static_cast<int>(n));
    if (slot->transfer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    slot->state = m_state;
    slot->buffer = buffer;
    // The last argument is the time-out: 0 lets the read wait until data comes, it is cancelled or
    // the device is lost.
    libusb_fill_iso_transfer(slot->transfer, m_device->Handle(), m_endpoint, buffer->Buffer + firstOffset,
                             static_cast<int>(packetSize * n), static_cast<int>(n), &CLibusbHandle::Callback,
                             slot.get(), 0);
    libusb_set_iso_packet_lengths(slot->transfer, packetSize);
    // Submitted with the mutex held: a transfer that completes at once makes Callback wait until
    // inFlight is set. Otherwise Callback could clear the flag first, it would then be set for
    // good, and the destructor would wait in vain.
    const int r = libusb_submit_transfer(slot->transfer);
    if (r != 0) return CLibusbBackend::StatusOfLibusbError(r);
    slot->inFlight = true;
    // Pending is the success value; the outcome reaches the buffer through CompleteTransfer.
    return USB_ERROR_IO_PENDING;
  }

 private:
  static void LIBUSB_CALL Callback(libusb_transfer* transfer) {
    auto* slot = static_cast<TransferSlot*>(transfer->user_data);
    CUsbIoBuf* buffer = slot->buffer;
    // This copy keeps the mutex alive until the last lock here is let go, though the handle may be
    // destroyed as soon as completing is back to 0.
    const std::shared_ptr<HandleState> state = slot->state;
    DWORD moved = 0;
    // The results are collected while the slot still counts as in flight, because a resubmission
    // would overwrite the transfer's descriptors.
    const DWORD status = CLibusbBackend::CollectIsoTransfer(*transfer, buffer, &moved);
    // The slot is free again before the buffer goes back (its owner may
    // resubmit it at once), but the handle must not be closed, nor the
    // buffer's pool freed, until the hand-back is over.
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      slot->inFlight = false;
      ++state->completing;
    }
    buffer->CompleteTransfer(status, moved);
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->completing;
    state->cv.notify_all();
  }

  // Touches only transfers in flight. Holding the mutex here is no deadlock: cancelling does not
  // wait for Callback, which runs on the event thread.
  void Abort() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto& slot : m_slots)
      if (slot.second->inFlight) libusb_cancel_transfer(slot.second->transfer);
  }

  std::shared_ptr<CLibusbDevice> m_device;
  BYTE m_endpoint = 0;
  std::shared_ptr<HandleState> m_state = std::make_shared<HandleState>();
  std::map<CUsbIoBuf*, std::unique_ptr<TransferSlot>> m_slots;
};
}  // namespace

// Packs the USB request type byte: direction in bit 7, type in bits 5 and 6, recipient in the low
// five. Type 2 with recipient 0 gives 0xC0 for IN and 0x40 for OUT.
BYTE CLibusbBackend::RequestTypeOf(bool in, const TUsbVendorRequest& request) {
  return static_cast<BYTE>((in ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT) | ((request.Type & 3) << 5) |
                           (request.Recipient & 0x1F));
}

// Reads the packet layout back from the header in the buffer and checks that it fits; the outputs
// are written only when it does. With 16 packets whose first two offsets lie 320 apart, the packet
// size is 320 and 5120 bytes must fit behind the first offset. Only these two entries are looked
// at, so the others must follow at the same distance.
DWORD CLibusbBackend::IsoGeometryOf(const CUsbIoBuf& buffer, DWORD* firstOffset, DWORD* packetSize,
                                    DWORD* packets) {
  const DWORD size = buffer.NumberOfBytesToTransfer;
  if (buffer.Buffer == nullptr || size < sizeof(TUsbIsoHeader) || size > buffer.Size) return ERROR_INVALID_PARAMETER;
  TUsbIsoHeader header;
  std::memcpy(&header, buffer.Buffer, sizeof header);
  const DWORD n = header.NumberOfPackets;
  // Counted in 64 bits so that a large count cannot wrap round and pass.
  if (n == 0 || n > 1024 || std::uint64_t(n) * sizeof(TUsbIsoPacket) + sizeof header > size)
    return ERROR_INVALID_PARAMETER;
  // libusb wants the packet areas back to back, which the layout gives.
  TUsbIsoPacket first, second;
  std::memcpy(&first, buffer.Buffer + sizeof header, sizeof first);
  if (first.Offset < sizeof header + n * sizeof(TUsbIsoPacket) || first.Offset >= size) return ERROR_INVALID_PARAMETER;
  // A single packet has no neighbour to measure against and gets all the room behind its offset.
  DWORD step = size - first.Offset;
  if (n > 1) {
    std::memcpy(&second, buffer.Buffer + sizeof header + sizeof first, sizeof second);
    if (second.Offset <= first.Offset) return ERROR_INVALID_PARAMETER;
    step = second.Offset - first.Offset;
  }
  if (std::uint64_t(first.Offset) + std::uint64_t(step) * n > size) return ERROR_INVALID_PARAMETER;
  *firstOffset = first.Offset;
  *packetSize = step;
  *packets = n;
  return 0;
}

// Writes the outcome of each packet over its entry in the buffer's header. A bad packet gets
// length 0 and an error status but does not fail the transfer: the return value comes from the
// transfer's own status.
DWORD CLibusbBackend::CollectIsoTransfer(const libusb_transfer& transfer, CUsbIoBuf* buffer, DWORD* moved) {
  *moved = 0;
  BYTE* const base = buffer->Buffer;
  const DWORD packets = static_cast<DWORD>(std::max(transfer.num_iso_packets, 0));
  DWORD offset = static_cast<DWORD>(transfer.buffer - base);
  for (DWORD i = 0; i < packets; ++i) {
    const libusb_iso_packet_descriptor& d = transfer.iso_packet_desc[i];
    const bool good = d.status == LIBUSB_TRANSFER_COMPLETED && d.actual_length <= d.length;
    TUsbIsoPacket packet{offset, good ? d.actual_length : 0u, good ? 0u : USBD_STATUS_ISO_PACKET_ERROR};
    std::memcpy(base + sizeof(TUsbIsoHeader) + i * sizeof packet, &packet, sizeof packet);
    if (good) *moved += d.actual_length;
    // Moves on by the length asked for, not the length received, because libusb leaves each packet
    // in its own area. With 320-byte packets that bring 320, 100 and 320 bytes, the offsets still
    // lie 320 apart while moved adds up to 740.
    offset += d.length;
  }
  return StatusOfTransfer(transfer.status);
}

// ---------------------------------------------------------------- backend

CLibusbBackend::CLibusbBackend() = default;

// The event thread uses the context, so it is stopped and joined before libusb_exit. Its waits
// last 0.1 s at most, so it soon sees the flag.
CLibusbBackend::~CLibusbBackend() {
  m_stopEvents = true;
  if (m_events.joinable()) m_events.join();
  if (m_context != nullptr) libusb_exit(m_context);
}

// Open calls this with m_mutex held, so context and thread are made once, on the first device that
// needs them.
bool CLibusbBackend::EnsureContext() {
  if (m_context != nullptr) return true;
  // A failed start is remembered, and later calls fail at once without another try.
  if (m_contextFailed) return false;
  // Devices are reached through their nodes: libusb need not scan the bus,
  // which a container or a sandbox may not even show.
  libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  // The option above was set on no context and so applies to contexts made after it; it has to
  // come before this call.
  if (libusb_init(&m_context) != 0) {
    m_context = nullptr;
    m_contextFailed = true;
    PlatformLog("[USB] libusb could not be initialised");
    return false;
  }
  m_events = std::thread([this] {
    while (!m_stopEvents) {
      // 100000 microseconds: even without USB traffic the loop comes round ten times a second to
      // look at m_stopEvents.
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
    }
  });
  return true;
}

void CLibusbBackend::Release(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_devices.find(key);
  // Another Open may have put a new device under the same key since the old one lost its last
  // handle; that entry has not expired and must stay.
  if (it != m_devices.end() && it->second.expired()) m_devices.erase(it);
}

// Accepts a character device as it is, or a sysfs directory whose busnum and devnum give the node:
// bus 1 and device 5 become /dev/bus/usb/001/005. An empty result means failure, with the reason
// in status.
std::string CLibusbBackend::DeviceNodeOf(const std::string& sysfsPath, DWORD* status) {
  struct stat st;
  if (::stat(sysfsPath.c_str(), &st) != 0) {
    *status = StatusOfErrno(errno);
    return {};
  }
  if (S_ISCHR(st.st_mode)) {
    *status = 0;
    return sysfsPath;
  }
  unsigned bus = 0, address = 0;
  if (!S_ISDIR(st.st_mode) || !ReadSysfsNumber(sysfsPath + "/busnum", &bus) ||
      !ReadSysfsNumber(sysfsPath + "/devnum", &address)) {
    *status = USB_ERROR_NOT_SUPPORTED;  // there, but no USB device
    return {};
  }
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
  *status = 0;
  return node;
}

DWORD CLibusbBackend::Open(const std::string& devicePath, std::unique_ptr<IUsbHandle>* handle) {
  if (devicePath.empty()) return USBIO_ERR_DEVICE_NOT_FOUND;
  char resolved[PATH_MAX];
  // Links are resolved first, so that different links to one place give the same key and share one
  // device.
  if (::realpath(devicePath.c_str(), resolved) == nullptr) return StatusOfErrno(errno);
  const std::string key = resolved;
  DWORD status = 0;
  const std::string node = DeviceNodeOf(key, &status);
  if (node.empty()) return status;

  // Held until the new device is entered, so that two threads opening the same path cannot each
  // make a connection of their own.
  std::lock_guard<std::mutex> lock(m_mutex);
  // The first use of a key adds an empty reference, which counts as no device, just like one whose
  // device has gone.
  std::shared_ptr<CLibusbDevice> device = m_devices[key].lock();
  if (!device) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return StatusOfErrno(errno);
    if (!EnsureContext()) {
      ::close(fd);
      return USB_ERROR_GEN_FAILURE;
    }
    libusb_device_handle* usbHandle = nullptr;
    // libusb does not take over the descriptor: on failure it must be closed here, later the
    // CLibusbDevice does it.
    const int r = libusb_wrap_sys_device(m_context, static_cast<intptr_t>(fd), &usbHandle);
    if (r != 0) {
      ::close(fd);
      return StatusOfLibusbError(r);
    }
    // libusb then detaches a kernel driver when an interface is claimed and attaches it again on
    // release.
    libusb_set_auto_detach_kernel_driver(usbHandle, 1);
    // shared_from_this requires that the back end itself is held by a shared_ptr.
    device = std::make_shared<CLibusbDevice>(shared_from_this(), key, fd, usbHandle);
    m_devices[key] = device;
  }
  *handle = std::make_unique<CLibusbHandle>(std::move(device));
  return 0;
}

// Codes without a counterpart, such as a stalled pipe, end up as a general failure.
DWORD CLibusbBackend::StatusOfLibusbError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return USB_ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_BUSY: return USB_ERROR_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return USB_ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return USB_ERROR_OPERATION_ABORTED;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return USB_ERROR_NOT_SUPPORTED;
    default: return USB_ERROR_GEN_FAILURE;
  }
}

// Judges the transfer as a whole; errors of single packets are only in the table that
// CollectIsoTransfer writes.
DWORD CLibusbBackend::StatusOfTransfer(int transferStatus) {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_CANCELLED: return USB_ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_NO_DEVICE: return USB_ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_TRANSFER_TIMED_OUT: return USB_ERROR_SEM_TIMEOUT;
    default: return USB_ERROR_GEN_FAILURE;
  }
}
