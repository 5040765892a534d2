/*
 * Plays the part of a USB device and its driver in memory, so that the pipe classes can run
 * against scripted data and faults. CUsbSimulator maps a path to a shared device, and opening one
 * yields a handle that forwards control codes and queued reads to it. A worker thread owned by the
 * device takes reads from the front of one queue, waits until each is due, fills its isochronous
 * packets from the byte source and completes it. Data flows after a configuration has been set and
 * a vendor request has switched the stream on; a read also needs its handle bound to the endpoint
 * first. Device state is guarded by one mutex, which is released around completion calls.
 */
#include "devices/usb/UsbSimulator.h"

#include <algorithm>
#include <cstring>

#include "devices/usb/UsbIo.h"

namespace {
// A full-speed isochronous pipe moves one packet per 1 ms frame.
constexpr auto kFrame = std::chrono::milliseconds(1);
// Bytes requested from the source in one read. Stage grows its buffer by this much before each
// read and then shrinks it to what arrived.
constexpr std::size_t kStageChunk = 64 * 1024;
}  // namespace

// ---------------------------------------------------------------- sources

std::size_t CUsbMemorySource::Read(BYTE* data, std::size_t max) {
  // The position moves by no more than what is left, so the subtraction cannot wrap. With 10
  // bytes, position 8 and max 5, n is 2; the next call returns 0, which Stage takes as the end of
  // the source.
  const std::size_t n = std::min(max, m_bytes.size() - m_position);
  if (n > 0) std::memcpy(data, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

// A failed open is not reported here: the file stays null and Read returns 0, so the device sees a
// source that has already ended.
CUsbFileSource::CUsbFileSource(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {}

CUsbFileSource::~CUsbFileSource() {
  if (m_file != nullptr) std::fclose(m_file);
}

std::size_t CUsbFileSource::Read(BYTE* data, std::size_t max) {
  if (m_file == nullptr) return 0;
  return std::fread(data, 1, max, m_file);
}

// ---------------------------------------------------------------- records

std::string UsbSimControl::Describe() const {
  // The event text wins over the control code, because Open and Close are recorded with code 0. An
  // open of handle 3 reads "#3 Open", while a bind has its endpoint appended as " 0x81".
  std::string text = "#" + std::to_string(handle) + " ";
  if (!event.empty()) return text + event;
  text += UsbControlCodeName(code);
  char extra[64] = "";
  if (code == IOCTL_USBIO_BIND_PIPE && input.size() == 1) {
    std::snprintf(extra, sizeof extra, " 0x%02X", input[0]);
  } else if ((code == IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST || code == IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST) &&
             input.size() == sizeof(TUsbVendorRequest)) {
    TUsbVendorRequest request;
    // The recorded input is a plain byte vector, so the request is copied out instead of being
    // read through a cast pointer.
    std::memcpy(&request, input.data(), sizeof request);
    std::snprintf(extra, sizeof extra, " %u value %u", unsigned(request.Request), unsigned(request.Value));
  }
  return text + extra;
}

// ---------------------------------------------------------------- handle

class CUsbSimHandle : public IUsbHandle {
 public:
  // The id is obtained through m_device, not the moved-from parameter, so m_device must stay
  // declared before m_id: members are initialised in declaration order.
  explicit CUsbSimHandle(std::shared_ptr<CUsbSimDevice> device)
      : m_device(std::move(device)), m_id(m_device->OpenHandle()) {}
  // Cancels the reads this handle still has queued. The shared pointer is released after that, so
  // the device outlives its last handle's close.
  ~CUsbSimHandle() override { m_device->CloseHandle(m_id); }

  DWORD Ioctl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
              DWORD* bytesReturned) override {
    // A successful bind writes the endpoint into this handle through the pointer. Until then it is
    // 0, which Submit refuses, so binding one handle does not enable reads on another.
    return m_device->Control(m_id, &m_endpoint, code, input, inputSize, output, outputSize, bytesReturned);
  }
  DWORD SubmitRead(CUsbIoBuf* buffer) override { return m_device->Submit(m_id, m_endpoint, buffer); }

 private:
  std::shared_ptr<CUsbSimDevice> m_device;
  int m_id;
  BYTE m_endpoint = 0;
};

// ---------------------------------------------------------------- device

CUsbSimDevice::CUsbSimDevice() { m_worker = std::thread([this] { Worker(); }); }

// The lock must be released before the join, since the worker needs it to leave its wait. After
// the join nothing else takes from the queue, so the remaining reads can be completed without the
// lock; otherwise their owners would keep waiting.
CUsbSimDevice::~CUsbSimDevice() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    ++m_changes;
    m_cv.notify_all();
  }
  m_worker.join();
  for (const Pending& p : m_queue) p.buffer->CompleteTransfer(USB_ERROR_OPERATION_ABORTED, 0);
}

void CUsbSimDevice::SetDriverVersion(WORD apiVersion) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_driverVersion = apiVersion;
}

void CUsbSimDevice::SetStatusByte(BYTE status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_statusByte = status;
}

// The failure stays in force for every later call with this code until ClearControlFailures.
// Control then returns the status without carrying out the request.
void CUsbSimDevice::FailControl(DWORD code, DWORD status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_controlFailures[code] = status;
}

void CUsbSimDevice::ClearControlFailures() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_controlFailures.clear();
}

// Bytes staged from the previous source are discarded, and a null source counts as already ended.
// The running source offset is not reset, so BytesDelivered and the dropped ranges keep counting
// across sources.
void CUsbSimDevice::SetSource(std::unique_ptr<IUsbByteSource> source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_source = std::move(source);
  m_sourceDone = m_source == nullptr;
  m_stage.clear();
  m_stagePos = 0;
  ++m_changes;
  m_cv.notify_all();
}

void CUsbSimDevice::SetPaced(bool paced, double speedUp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_paced = paced;
  // The worker divides by this factor, so anything below 1, zero and NaN included, becomes 1.
  m_speedUp = speedUp >= 1.0 ? speedUp : 1.0;
}

// The transfer number is compared with m_dataTransfers, which counts transfers that moved at least
// one byte. Empty transfers of an idle stream do not use up numbers.
void CUsbSimDevice::InjectBadPacket(std::uint64_t transfer, DWORD packet) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[transfer].push_back({Fault::BadPacket, packet});
}

void CUsbSimDevice::InjectFailedTransfers(std::uint64_t first, std::uint64_t count, DWORD status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // First 5 and count 3 mark transfers 5, 6 and 7. Faults are appended, so several can apply to
  // one transfer.
  for (std::uint64_t i = 0; i < count; ++i) m_faults[first + i].push_back({Fault::Failed, status});
}

void CUsbSimDevice::InjectCancellation(std::uint64_t transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[transfer].push_back({Fault::Cancelled, USB_ERROR_OPERATION_ABORTED});
}

void CUsbSimDevice::InjectRemoval(std::uint64_t transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[transfer].push_back({Fault::Removal, USB_ERROR_DEVICE_NOT_CONNECTED});
}

// Queued reads are left in place here; the worker fails them one by one. Raising m_changes ends a
// timed wait that was worked out for a device still present.
void CUsbSimDevice::Remove() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_removed = true;
  m_streaming = false;
  ++m_changes;
  m_cv.notify_all();
}

// While hung, the worker completes nothing and AbortHandle returns without touching the queue, so
// reads stay outstanding even after an abort. Clearing the flag lets the worker go on with them.
void CUsbSimDevice::SetHung(bool hung) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hung = hung;
  ++m_changes;
  m_cv.notify_all();
}

std::vector<UsbSimControl> CUsbSimDevice::Controls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controls;
}

std::vector<std::string> CUsbSimDevice::ControlLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> log;
  for (const UsbSimControl& c : m_controls) log.push_back(c.Describe());
  return log;
}

void CUsbSimDevice::ClearControls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_controls.clear();
}

bool CUsbSimDevice::IsStreaming() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_streaming;
}

bool CUsbSimDevice::IsConfigured() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_configured;
}

bool CUsbSimDevice::IsRemoved() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_removed;
}

int CUsbSimDevice::OpenHandles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_openHandles;
}

std::uint64_t CUsbSimDevice::BytesDelivered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sourceOffset;
}

std::uint64_t CUsbSimDevice::DataTransfers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dataTransfers;
}

std::vector<UsbSimRead> CUsbSimDevice::QueuedReads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<UsbSimRead> reads;
  for (const Pending& p : m_queue) {
    UsbSimRead read;
    read.handle = p.handle;
    read.bytes = p.buffer->NumberOfBytesToTransfer;
    if (read.bytes >= sizeof read.header) std::memcpy(&read.header, p.buffer->Buffer, sizeof read.header);
    // Limits the descriptors read to those that fit behind the header, whatever packet count the
    // header claims. With a 16-byte header and 12-byte descriptors, a 40-byte read has room for
    // two. The inner minimum keeps a read shorter than the header from wrapping below zero.
    const DWORD described = (read.bytes - std::min<DWORD>(read.bytes, sizeof read.header)) / sizeof(TUsbIsoPacket);
    for (DWORD i = 0; i < std::min(read.header.NumberOfPackets, described); ++i) {
      TUsbIsoPacket packet;
      std::memcpy(&packet, p.buffer->Buffer + sizeof read.header + i * sizeof packet, sizeof packet);
      read.offsets.push_back(packet.Offset);
    }
    reads.push_back(std::move(read));
  }
  return reads;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CUsbSimDevice::DroppedRanges() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

// The end of a source is noticed when a further read returns 0 bytes, so a source drains only
// while the stream is running. m_completing holds the wait back while FillAndComplete is
// delivering a result with the lock released. Returns false on timeout.
bool CUsbSimDevice::WaitUntilDrained(unsigned timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    const bool sourceEmpty = m_sourceDone && m_stagePos >= m_stage.size();
    return m_completing == 0 && (m_removed ? m_queue.empty() : sourceEmpty);
  });
}

bool CUsbSimDevice::WaitUntilClosed(unsigned timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_openHandles == 0; });
}

int CUsbSimDevice::OpenHandle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The counter only goes up, so log entries of a closed handle cannot be confused with those of a
  // later one.
  const int id = m_nextHandle++;
  ++m_openHandles;
  Record(id, 0, nullptr, 0, 0, 0, "Open");
  return id;
}

void CUsbSimDevice::CloseHandle(int handle) {
  // Closing a handle cancels what it still has queued, as the driver does.
  AbortHandle(handle, USB_ERROR_OPERATION_ABORTED);
  // Taken after the abort, because AbortHandle locks this same non-recursive mutex itself.
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_openHandles;
  Record(handle, 0, nullptr, 0, 0, 0, "Close");
  m_cv.notify_all();
}

// The caller must hold m_mutex. The input is copied, so the log stays valid after the caller's
// buffer is gone.
void CUsbSimDevice::Record(int handle, DWORD code, const void* input, DWORD inputSize, DWORD outputSize,
                           DWORD status, const char* event) {
  UsbSimControl c;
  c.handle = handle;
  c.code = code;
  if (input != nullptr && inputSize > 0)
    c.input.assign(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + inputSize);
  c.outputSize = outputSize;
  c.status = status;
  if (event != nullptr) c.event = event;
  m_controls.push_back(std::move(c));
}

// A removed device comes first, then an injected failure, then the request itself. Refused calls
// are recorded too, with their status, so the log shows everything that was attempted.
DWORD CUsbSimDevice::Control(int handle, BYTE* boundEndpoint, DWORD code, const void* input, DWORD inputSize,
                             void* output, DWORD outputSize, DWORD* bytesReturned) {
  std::unique_lock<std::mutex> lock(m_mutex);
  DWORD returned = 0;
  DWORD status = 0;
  bool abortAfter = false;
  if (m_removed) {
    status = USB_ERROR_DEVICE_NOT_CONNECTED;
  } else if (auto failure = m_controlFailures.find(code); failure != m_controlFailures.end()) {
    status = failure->second;
  } else {
    switch (code) {
      case IOCTL_USBIO_GET_DRIVER_INFO:
        if (output == nullptr || outputSize < sizeof(TUsbDriverInfo)) {
          status = ERROR_INSUFFICIENT_BUFFER;
        } else {
          TUsbDriverInfo info{};
          info.APIVersion = m_driverVersion;
          std::memcpy(output, &info, sizeof info);
          returned = sizeof info;
        }
        break;
      // Ends the stream and forgets the configuration, so a new bind fails until SET_CONFIGURATION
      // is repeated. Reads already queued are kept and complete empty.
      case IOCTL_USBIO_RESET_DEVICE:
        m_configured = false;
        m_streaming = false;
        break;
      case IOCTL_USBIO_SET_CONFIGURATION: {
        TUsbConfiguration configuration;
        if (input == nullptr || inputSize != sizeof configuration) {
          status = ERROR_INVALID_PARAMETER;
          break;
        }
        std::memcpy(&configuration, input, sizeof configuration);
        const TUsbInterfaceSetting& setting = configuration.InterfaceList[0];
        if (configuration.ConfigurationIndex != 1 || configuration.NbOfInterfaces != 1 ||
            setting.InterfaceIndex != 0 || setting.AlternateSettingIndex != 1 ||
            setting.MaximumTransferSize == 0) {
          status = ERROR_INVALID_PARAMETER;
          break;
        }
        m_configured = true;
        // Becomes the upper limit for the bytes FillAndComplete puts into one packet, which is why
        // a size of zero is refused above.
        m_maxPacket = setting.MaximumTransferSize;
        break;
      }
      case IOCTL_USBIO_UNCONFIGURE_DEVICE:
        m_configured = false;
        m_streaming = false;
        break;
      case IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST:
      case IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST: {
        TUsbVendorRequest request;
        if (input == nullptr || inputSize != sizeof request) {
          status = ERROR_INVALID_PARAMETER;
          break;
        }
        std::memcpy(&request, input, sizeof request);
        if (request.Type != kUsbRequestTypeVendor || request.Recipient != kUsbRecipientDevice) {
          status = USB_ERROR_GEN_FAILURE;
          break;
        }
        const bool in = code == IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST;
        if (in && request.Request == 2) {
          if (output == nullptr || outputSize < 1) {
            status = ERROR_INSUFFICIENT_BUFFER;
          } else {
            static_cast<BYTE*>(output)[0] = m_statusByte;
            returned = 1;
          }
        } else if (!in && request.Request == 1) {
          const bool on = request.Value != 0;
          // Pacing restarts only when the stream goes from off to on. Repeating the request on a
          // running stream must not reset the clock and byte count, or the rate would jump.
          if (on && !m_streaming) {
            m_streamStart = std::chrono::steady_clock::now();
            m_pacedTransfers = 0;
            m_pacedBytes = 0;
          }
          m_streaming = on;
          // The worker may be waiting on a time worked out for the old stream state; the changed
          // counter makes it look again.
          ++m_changes;
          m_cv.notify_all();
        } else if (!in && request.Request == 3) {
          // Accepted; what it means inside the box is not ours to know.
        } else {
          status = USB_ERROR_GEN_FAILURE;  // the box stalls requests it does not know
        }
        break;
      }
      case IOCTL_USBIO_BIND_PIPE:
        if (input == nullptr || inputSize != 1) {
          status = ERROR_INVALID_PARAMETER;
        } else if (!m_configured) {
          status = USB_ERROR_GEN_FAILURE;
        } else if (static_cast<const BYTE*>(input)[0] != 0x81) {
          status = ERROR_INVALID_PARAMETER;
        } else {
          *boundEndpoint = 0x81;
        }
        break;
      case IOCTL_USBIO_ABORT_PIPE:
        abortAfter = true;
        break;
      default:
        status = USB_ERROR_INVALID_FUNCTION;
        break;
    }
  }
  // Recorded before the abort below, so the log shows the abort ahead of any call that its
  // completions set off.
  Record(handle, code, input, inputSize, outputSize, status, nullptr);
  // AbortHandle takes the lock itself and runs completions, so it has to be called with the lock
  // released.
  lock.unlock();
  if (abortAfter) AbortHandle(handle, USB_ERROR_OPERATION_ABORTED);
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return status;
}

// USB_ERROR_IO_PENDING means the buffer is queued and must stay alive until CompleteTransfer is
// called on it. With any other result the device has not kept the pointer and no completion will
// follow.
DWORD CUsbSimDevice::Submit(int handle, BYTE boundEndpoint, CUsbIoBuf* buffer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_removed) return USB_ERROR_DEVICE_NOT_CONNECTED;
  if (boundEndpoint == 0) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr || buffer->Buffer == nullptr || buffer->NumberOfBytesToTransfer > buffer->Size)
    return ERROR_INVALID_PARAMETER;
  m_queue.push_back({handle, buffer});
  // Only a worker waiting for an empty queue has anything to do with it; one
  // waiting for the front transfer's time would wake for nothing.
  if (m_queue.size() == 1) m_cv.notify_all();
  return USB_ERROR_IO_PENDING;
}

// Reads are removed under the lock but completed after it is released, so a completion that
// reaches this device again does not block on its own lock. A read the worker has already taken
// off the queue is not affected and finishes normally.
void CUsbSimDevice::AbortHandle(int handle, DWORD status) {
  std::vector<CUsbIoBuf*> aborted;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hung) return;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (it->handle == handle) {
        aborted.push_back(it->buffer);
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
    ++m_changes;
    m_cv.notify_all();
  }
  for (CUsbIoBuf* buffer : aborted) buffer->CompleteTransfer(status, 0);
}

// Makes up to the wanted number of bytes available at m_stagePos and returns how many there are,
// without consuming them; the caller advances m_stagePos. A call may move or reallocate m_stage,
// so pointers into it do not survive. The caller holds the lock, also during the source's Read.
std::size_t CUsbSimDevice::Stage(std::size_t wanted) {
  std::size_t available = m_stage.size() - m_stagePos;
  if (available >= wanted || m_sourceDone) return std::min(available, wanted);
  // Dropping the bytes already used keeps the buffer from growing with the length of the stream.
  m_stage.erase(m_stage.begin(), m_stage.begin() + static_cast<std::ptrdiff_t>(m_stagePos));
  m_stagePos = 0;
  while (m_stage.size() < wanted && !m_sourceDone) {
    const std::size_t old = m_stage.size();
    m_stage.resize(old + kStageChunk);
    const std::size_t got = m_source ? m_source->Read(m_stage.data() + old, kStageChunk) : 0;
    m_stage.resize(old + got);
    // A short read is not the end; only a read of 0 bytes is. Once set, the source is not asked
    // again until SetSource installs a new one.
    if (got == 0) m_sourceDone = true;
  }
  return std::min(m_stage.size(), wanted);
}

void CUsbSimDevice::Worker() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_quit) {
    if (m_queue.empty() || m_hung) {
      m_cv.wait(lock, [this] { return m_quit || (!m_queue.empty() && !m_hung); });
      continue;
    }
    // Copied because the queue may change while a wait releases the lock. The pop further down
    // still removes this same entry: new reads go to the back, and an abort, which can remove the
    // front, raises m_changes and restarts the loop.
    const Pending front = m_queue.front();
    if (m_removed) {
      m_queue.pop_front();
      lock.unlock();
      front.buffer->CompleteTransfer(USB_ERROR_DEVICE_NOT_CONNECTED, 0);
      lock.lock();
      m_cv.notify_all();
      continue;
    }
    // Asking for one byte is a peek that consumes nothing. It also discovers the end of the
    // source, after which the stream behaves as idle.
    const bool hasData = m_streaming && m_configured && Stage(1) > 0;
    const std::uint64_t changes = m_changes;
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
    TUsbIsoHeader header{};
    if (front.buffer->Size >= sizeof header) std::memcpy(&header, front.buffer->Buffer, sizeof header);
    // One packet stands for one frame. A header with no packets counts as one, so that an idle
    // read still takes time instead of making the loop spin.
    const std::uint64_t frames = std::max<std::uint64_t>(1, header.NumberOfPackets);
    if (!hasData) {
      // An idle isochronous pipe still completes its transfers, empty.
      due += frames * kFrame;
    } else if (m_paced) {
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          frames * std::chrono::duration<double, std::milli>(kFrame) / m_speedUp);
      // A transfer is due at the end of its frames, hence the plus one. With 8 packets and a
      // speed-up of 4 the period is 2 ms, so transfer 0 is due 2 ms after the start and transfer 1
      // after 4 ms.
      due = m_streamStart + (m_pacedTransfers + 1) * period;
      // A stream that fell far behind (no reads queued, a stalled host)
      // picks up where it was instead of bursting into the double buffer; a
      // short delay is made up, so that the rate holds.
      const auto slack = std::max(period, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double, std::milli>(250.0) / m_speedUp));
      const auto now = std::chrono::steady_clock::now();
      // At normal speed with 8 packets the slack is 250 ms. A transfer 300 ms late moves the start
      // forward by 300 ms; one 40 ms late leaves it alone, and the next transfers complete without
      // waiting until the schedule is met.
      if (now - due > slack) {
        m_streamStart += now - due;
        due = now;
      }
    }
    if (due > std::chrono::steady_clock::now()) {
      // Running into the timeout is the normal case and leads on to the completion. New reads do
      // not raise m_changes, so they do not disturb the wait.
      m_cv.wait_until(lock, due, [&] { return m_quit || m_changes != changes; });
      if (m_quit) break;
      if (m_changes != changes) continue;  // aborted, stream switched, new source: look again
    }
    m_queue.pop_front();
    FillAndComplete(front, hasData && m_paced, m_pacedTransfers);
    if (hasData && m_paced) ++m_pacedTransfers;
    // FillAndComplete unlocked to complete; the lock is held again here.
    m_cv.notify_all();
  }
}

// Must be entered with m_mutex held and returns with it held, but releases it around the
// completion. The worker's lock object does not know of this, so the unlock and lock here must
// stay paired.
void CUsbSimDevice::FillAndComplete(Pending pending, bool paced, std::uint64_t pacedTransfer) {
  CUsbIoBuf* buffer = pending.buffer;
  BYTE* data = buffer->Buffer;
  const DWORD size = buffer->NumberOfBytesToTransfer;
  TUsbIsoHeader header{};
  DWORD status = 0;
  DWORD moved = 0;
  if (size < sizeof header) {
    status = ERROR_INVALID_PARAMETER;
  } else {
    std::memcpy(&header, data, sizeof header);
    // The product is formed in 64 bits, so a huge packet count cannot wrap round and pass as
    // fitting the buffer.
    if (header.NumberOfPackets == 0 ||
        std::uint64_t(header.NumberOfPackets) * sizeof(TUsbIsoPacket) + sizeof header > size)
      status = ERROR_INVALID_PARAMETER;
  }
  const std::uint64_t startOffset = m_sourceOffset;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> packetRanges;
  if (status == 0) {
    const bool hasData = m_streaming && m_configured && !m_removed;
    for (DWORD i = 0; i < header.NumberOfPackets; ++i) {
      BYTE* descriptor = data + sizeof header + i * sizeof(TUsbIsoPacket);
      TUsbIsoPacket packet;
      std::memcpy(&packet, descriptor, sizeof packet);
      std::uint64_t room = std::min<std::uint64_t>(m_maxPacket, packet.Offset <= size ? size - packet.Offset : 0);
      // An offset inside the header or the descriptor table gets no data, since writing there
      // would destroy descriptors still to be read. With two packets, a 16-byte header and 12-byte
      // descriptors, the first usable offset is 40.
      if (packet.Offset < sizeof header + header.NumberOfPackets * sizeof(TUsbIsoPacket)) room = 0;
      std::size_t n = 0;
      if (hasData && room > 0) {
        std::uint64_t want = room;
        if (paced) {
          // Bytes that have come in from the receiver by the end of this frame.
          const double seconds = double((pacedTransfer * header.NumberOfPackets + i + 1)) / 1000.0;
          // Counts from the start of the stream: with 8 packets per transfer, packet 0 of transfer
          // 2 ends frame 17, so 0.017 s of data is due. Handing out the difference to m_pacedBytes
          // carries fractions forward, so rounding does not add up to a drift.
          const auto arrived = static_cast<std::uint64_t>(seconds * kGvarBitRate / 8.0);
          want = std::min<std::uint64_t>(want, arrived > m_pacedBytes ? arrived - m_pacedBytes : 0);
        }
        n = Stage(static_cast<std::size_t>(want));
        if (n > 0) std::memcpy(data + packet.Offset, m_stage.data() + m_stagePos, n);
        m_stagePos += n;
        m_pacedBytes += n;
      }
      // Remembers which stretch of the source went into this packet, as start and length, so that
      // a fault can report exactly what was lost.
      packetRanges.emplace_back(m_sourceOffset, n);
      m_sourceOffset += n;
      // A packet without data keeps status 0 and length 0, which the packet loop in CUsbIoBuf
      // skips without an error.
      packet.Length = static_cast<DWORD>(n);
      packet.Status = 0;
      std::memcpy(descriptor, &packet, sizeof packet);
      moved += static_cast<DWORD>(n);
    }
    if (moved > 0) {
      // Looked up only when bytes moved, so a fault hits a transfer that really carries data and
      // its effect can be seen in the dropped ranges.
      auto faults = m_faults.find(m_dataTransfers);
      if (faults != m_faults.end()) {
        for (const Fault& fault : faults->second) {
          if (fault.kind == Fault::BadPacket) {
            if (fault.value < header.NumberOfPackets) {
              BYTE* descriptor = data + sizeof header + fault.value * sizeof(TUsbIsoPacket);
              const DWORD bad = USBD_STATUS_ISO_PACKET_ERROR;
              // Only the descriptor is marked: the data stays in the buffer and still counts as
              // moved, and the transfer itself succeeds. An index beyond the packet count is
              // ignored.
              std::memcpy(descriptor + 8, &bad, 4);
              if (packetRanges[fault.value].second > 0) m_dropped.push_back(packetRanges[fault.value]);
            }
          } else {
            status = fault.value;
            if (fault.kind == Fault::Removal) {
              m_removed = true;
              m_streaming = false;
              ++m_changes;
            }
          }
        }
      }
      // A failed transfer loses everything it carried. If it began at offset 1000 and the source
      // now stands at 1600, the entry is (1000, 600).
      if (status != 0) m_dropped.emplace_back(startOffset, m_sourceOffset - startOffset);
      ++m_dataTransfers;
    }
  }
  // Raised before the lock is released, so WaitUntilDrained cannot report an empty device while
  // this result is still being delivered.
  ++m_completing;
  m_mutex.unlock();
  buffer->CompleteTransfer(status, moved);
  m_mutex.lock();
  --m_completing;
}

// ---------------------------------------------------------------- simulator

std::shared_ptr<CUsbSimDevice> CUsbSimulator::AddDevice(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Adding a known path returns the existing device with its state; only a new, still null entry
  // gets a device and its worker thread.
  auto& device = m_devices[path];
  if (!device) device = std::make_shared<CUsbSimDevice>();
  return device;
}

std::shared_ptr<CUsbSimDevice> CUsbSimulator::Device(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_devices.find(path);
  return it == m_devices.end() ? nullptr : it->second;
}

void CUsbSimulator::RemoveDevice(const std::string& path) {
  std::shared_ptr<CUsbSimDevice> device;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(path);
    if (it == m_devices.end()) return;
    // Holds the device past the erase, so Remove can run after the map's lock is released. Open
    // handles keep it alive and get "not connected" errors, while adding the path again creates a
    // fresh device.
    device = it->second;
    m_devices.erase(it);
  }
  device->Remove();
}

DWORD CUsbSimulator::Open(const std::string& devicePath, std::unique_ptr<IUsbHandle>* handle) {
  std::shared_ptr<CUsbSimDevice> device = Device(devicePath);
  // A device can be removed and still be in the map, after an injected removal or a direct Remove,
  // so both cases count as not found. The handle is written only on success.
  if (!device || device->IsRemoved()) return USBIO_ERR_DEVICE_NOT_FOUND;
  *handle = std::make_unique<CUsbSimHandle>(std::move(device));
  return 0;
}
