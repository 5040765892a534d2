/*
 * Runs isochronous reads from a USB device on top of an exchangeable back end. Control operations
 * go through a locked handle, while a reader thread moves buffers in a circle: from the pool to
 * the driver, onto a pending list in submission order, through the completion hook and back to the
 * pool. A read's result passes from the back end to the reader through the buffer's own mutex and
 * event. The pool must be filled before the thread starts, since the reader ends at once on an
 * empty one, and the thread must be shut down before the object goes.
 */
#include "devices/usb/UsbIo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/log/PlatformLog.h"
#include "platform/threads/Thread.h"

// ---------------------------------------------------------------- CUsbIo

CUsbIo::~CUsbIo() { Close(); }

DWORD CUsbIo::Open(const char* devicePath, bool checkApiVersion) {
  std::unique_ptr<IUsbHandle> handle;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handle) return USBIO_ERR_ALREADY_OPEN;
    std::shared_ptr<IUsbBackend> backend = GetUsbBackend();
    if (devicePath == nullptr || *devicePath == '\0' || !backend) return USBIO_ERR_DEVICE_NOT_FOUND;
    DWORD status = backend->Open(devicePath, &handle);
    if (status != 0) return status;
    if (!handle) return USBIO_ERR_NO_MEMORY;
    m_handle = std::move(handle);
  }
  // The lock is released by now because GetDriverInfo and Close take it again, and a std::mutex
  // must not be locked twice by one thread.
  TUsbDriverInfo info{};
  DWORD status = GetDriverInfo(&info);
  if (status == 0 && checkApiVersion) {
    const WORD major = info.APIVersion >> 8;
    const WORD minor = info.APIVersion & 0xFF;
    // The major version must match exactly, the minor may be newer: 0x0251 splits into major 2 and
    // minor 0x51.
    if (major != kUsbRequiredApiMajor || minor < kUsbMinimumApiMinor) status = USBIO_ERR_VERSION_MISMATCH;
  }
  // A failed driver query closes the handle too, even when no version check was asked for, so an
  // error never leaves the object open.
  if (status != 0) Close();
  return status;
}

void CUsbIo::Close() {
  std::unique_ptr<IUsbHandle> handle;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Moving the handle out makes the object count as closed at once, while the cancelling of
    // reads runs without the lock. A second Close finds null and does nothing.
    handle = std::move(m_handle);
  }
  // The handle cancels and collects its outstanding reads as it goes.
  handle.reset();
}

bool CUsbIo::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_handle != nullptr;
}

DWORD CUsbIo::IoctlSync(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                        DWORD* bytesReturned) {
  // Held for the whole call, so control operations on one object run one at a time and Close
  // cannot take the handle away in the middle.
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_handle) return USBIO_ERR_DEVICE_NOT_OPEN;
  DWORD returned = 0;
  DWORD status = m_handle->Ioctl(code, input, inputSize, output, outputSize, &returned);
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return status;
}

DWORD CUsbIo::GetDriverInfo(TUsbDriverInfo* info) {
  if (info == nullptr) return ERROR_INVALID_PARAMETER;
  return IoctlSync(IOCTL_USBIO_GET_DRIVER_INFO, nullptr, 0, info, sizeof *info, nullptr);
}

DWORD CUsbIo::ResetDevice() { return IoctlSync(IOCTL_USBIO_RESET_DEVICE, nullptr, 0, nullptr, 0, nullptr); }

DWORD CUsbIo::SetConfiguration(const TUsbConfiguration* configuration) {
  if (configuration == nullptr) return ERROR_INVALID_PARAMETER;
  return IoctlSync(IOCTL_USBIO_SET_CONFIGURATION, configuration, sizeof *configuration, nullptr, 0, nullptr);
}

DWORD CUsbIo::UnconfigureDevice() {
  return IoctlSync(IOCTL_USBIO_UNCONFIGURE_DEVICE, nullptr, 0, nullptr, 0, nullptr);
}

DWORD CUsbIo::VendorRequestIn(void* data, DWORD* length, const TUsbVendorRequest* request) {
  if (request == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // The length goes in as the capacity of data and comes back as the bytes returned, also when the
  // request fails; it stays untouched if the device is not open.
  return IoctlSync(IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST, request, sizeof *request, data, *length, length);
}

DWORD CUsbIo::VendorRequestOut(void* data, DWORD* length, const TUsbVendorRequest* request) {
  if (request == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  return IoctlSync(IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST, request, sizeof *request, data, *length, length);
}

const char* UsbControlCodeName(DWORD code) {
  switch (code) {
    case IOCTL_USBIO_SET_CONFIGURATION: return "SetConfiguration";
    case IOCTL_USBIO_UNCONFIGURE_DEVICE: return "UnconfigureDevice";
    case IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST: return "VendorRequestIn";
    case IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST: return "VendorRequestOut";
    case IOCTL_USBIO_RESET_DEVICE: return "ResetDevice";
    case IOCTL_USBIO_GET_DRIVER_INFO: return "GetDriverInfo";
    case IOCTL_USBIO_BIND_PIPE: return "Bind";
    case IOCTL_USBIO_ABORT_PIPE: return "AbortPipe";
    default: return "?";
  }
}

// ---------------------------------------------------------------- CUsbIoBuf

CUsbIoBuf::~CUsbIoBuf() {
  if (m_ownsData) delete[] Buffer;
}

bool CUsbIoBuf::AllocateOwn(DWORD size) {
  // Memory set from outside, such as a pool's slice, is only let go of here, not deleted. After a
  // failure the buffer is empty with Size 0.
  if (m_ownsData) delete[] Buffer;
  Buffer = nullptr;
  Size = 0;
  m_ownsData = false;
  if (size == 0) return false;
  Buffer = new (std::nothrow) BYTE[size]();
  if (Buffer == nullptr) return false;
  Size = size;
  m_ownsData = true;
  return true;
}

bool CUsbIoBuf::InitIsoHeader(DWORD packetSize, DWORD packets) {
  if (Buffer == nullptr) return false;
  // A header that does not fit the buffer would send the driver outside it.
  if (std::uint64_t(packets) * (std::uint64_t(packetSize) + 12) + 16 > Size) return false;
  std::memset(Buffer, 0, Size);
  TUsbIsoHeader header{packets, kUsbIsoHeaderFlags, 0, 0};
  std::memcpy(Buffer, &header, sizeof header);
  for (DWORD i = 0; i < packets; ++i) {
    // Offsets count from the start of the buffer, past the 16-byte header and all 12-byte
    // descriptors. With 8 packets of 1024 bytes, the first lies at 8 * 12 + 16 = 112, the second
    // at 1136, and the last ends at 8304, the smallest Size accepted.
    TUsbIsoPacket packet{packets * 12 + 16 + i * packetSize, 0, 0};
    std::memcpy(Buffer + sizeof header + i * sizeof packet, &packet, sizeof packet);
  }
  return true;
}

void CUsbIoBuf::CompleteTransfer(DWORD status, DWORD bytesTransferred) {
  {
    std::lock_guard<std::mutex> lock(m_resultMutex);
    // Kept apart from Status because a read may complete before SubmitRead has stored its pending
    // answer there, which would overwrite the result. The event follows last, so a woken waiter
    // finds both values in place.
    m_result = status;
    m_resultBytes = bytesTransferred;
  }
  m_event.Set();
}

// ---------------------------------------------------------------- CUsbIoBufPool

bool CUsbIoBufPool::Allocate(DWORD size, DWORD count) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A filled pool must go through Free or Abandon before it can be allocated again.
  if (m_records) return false;
  if (size == 0 || count == 0) return false;
  std::unique_ptr<CUsbIoBuf[]> records(new (std::nothrow) CUsbIoBuf[count]);
  if (!records) return false;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[std::size_t(size) * count]());
  if (!block) return false;
  m_head = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    CUsbIoBuf& buffer = records[i];
    buffer.Buffer = block.get() + std::size_t(i) * size;
    buffer.Size = size;
    buffer.Next = m_head;
    // Each record is pushed in front, so Get hands out the last slice first: with 3 buffers of
    // 4096 bytes, offset 8192, then 4096, then 0.
    m_head = &buffer;
  }
  m_count = count;
  m_records = std::move(records);
  m_block = std::move(block);
  return true;
}

CUsbIoBuf* CUsbIoBufPool::Get() {
  std::lock_guard<std::mutex> lock(m_lock);
  CUsbIoBuf* buffer = m_head;
  if (buffer == nullptr) return nullptr;
  m_head = buffer->Next;
  buffer->Next = nullptr;
  --m_count;
  return buffer;
}

void CUsbIoBufPool::Put(CUsbIoBuf* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> lock(m_lock);
  // A buffer may be put back only once per Get; a second Put in a row would link it to itself.
  buffer->Next = m_head;
  m_head = buffer;
  ++m_count;
}

void CUsbIoBufPool::Free() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_head = nullptr;
  m_count = 0;
  m_records.reset();
  m_block.reset();
}

namespace {
// Pools whose buffers a driver never gave back. Their memory is kept for the
// life of the process, reachable from here.
std::mutex g_abandonedMutex;
std::vector<std::pair<std::unique_ptr<CUsbIoBuf[]>, std::unique_ptr<BYTE[]>>> g_abandoned;
}  // namespace

void CUsbIoBufPool::Abandon() {
  std::lock_guard<std::mutex> lock(m_lock);
  {
    std::lock_guard<std::mutex> keep(g_abandonedMutex);
    // Records and data move together, as a late completion writes to both. The pool is left empty
    // and can be allocated afresh.
    g_abandoned.emplace_back(std::move(m_records), std::move(m_block));
  }
  m_head = nullptr;
  m_count = 0;
}

DWORD CUsbIoBufPool::CurrentCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_count;
}

// ---------------------------------------------------------------- CUsbIoPipe

namespace {
// Whole milliseconds left until the deadline, 0 once it has passed.
std::int64_t MsUntil(std::chrono::steady_clock::time_point deadline) {
  // The cast cuts fractions off, so 1.9 ms count as 1 and anything below 1 ms already counts as
  // passed.
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
}
}  // namespace

DWORD CUsbIoPipe::Bind(BYTE endpointAddress) {
  return IoctlSync(IOCTL_USBIO_BIND_PIPE, &endpointAddress, 1, nullptr, 0, nullptr);
}

DWORD CUsbIoPipe::AbortPipe() { return IoctlSync(IOCTL_USBIO_ABORT_PIPE, nullptr, 0, nullptr, 0, nullptr); }

void CUsbIoPipe::SubmitRead(CUsbIoBuf* buffer) {
  if (buffer == nullptr) return;
  // Reset before the driver gets the buffer: a leftover signal would end the next wait with the
  // old result, and a reset after queuing could wipe out a quick completion.
  buffer->m_event.Reset();
  buffer->BytesTransferred = 0;
  IUsbHandle* handle = Handle();
  if (handle == nullptr) {
    buffer->Status = ERROR_INVALID_HANDLE;
    return;
  }
  buffer->Status = handle->SubmitRead(buffer);
}

DWORD CUsbIoPipe::WaitForCompletion(CUsbIoBuf* buffer, DWORD timeoutMs, CUsbEvent* stopEvent) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  // A read that was never queued will get no event, so its final status is answered directly.
  if (buffer->Status != USB_ERROR_IO_PENDING) return buffer->Status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer's event comes first, as the first object of a Windows
    // wait does: a transfer that has completed is collected, with its data,
    // even when the stop event is set too or no time is left.
    if (buffer->m_event.Wait(0)) break;
    // Stop and timeout both leave Status pending: the driver still owns the buffer, and the caller
    // may wait for it again.
    if (stopEvent != nullptr && stopEvent->IsSet()) return USBIO_ERR_STOP_EVENT;
    const std::int64_t left = MsUntil(deadline);
    if (left == 0) return USBIO_ERR_TIMEOUT;
    // With a stop event, look at it every few milliseconds.
    const unsigned slice = stopEvent != nullptr ? unsigned(std::min<std::int64_t>(5, left)) : unsigned(left);
    // The answer is ignored since the next pass checks the event again; this relies on the event
    // staying set after a successful wait.
    buffer->m_event.Wait(slice);
  }
  std::lock_guard<std::mutex> lock(buffer->m_resultMutex);
  buffer->Status = buffer->m_result;
  buffer->BytesTransferred = buffer->m_resultBytes;
  return buffer->Status;
}

// ---------------------------------------------------------------- CUsbIoThread

CUsbIoThread::~CUsbIoThread() {
  // Derived parts are already gone here, so StopTransfers cannot run: the
  // owner shuts the thread down first. Whatever is left is joined so that
  // the thread never outlives this object.
  JoinFinishedThread();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    PlatformLog("[USB] Reader thread still running at destruction; waiting for it");
    m_terminate = true;
    thread.join();
  }
  // Close before the pool goes: closing cancels reads into its memory.
  Close();
  m_pool.Free();
}

void CUsbIoThread::FreeBuffers() { m_pool.Free(); }

DWORD CUsbIoThread::PrepareBuffer(CUsbIoBuf* buffer) {
  if (buffer->Buffer != nullptr) std::memset(buffer->Buffer, 0, buffer->Size);
  buffer->BytesTransferred = 0;
  // ThreadMain takes a count of 0 as nothing to read, so a buffer without memory is not submitted.
  buffer->NumberOfBytesToTransfer = buffer->Size;
  return buffer->Size;
}

void CUsbIoThread::JoinFinishedThread() {
  // A thread that ended by itself has given up its handle but still needs
  // joining; it is at most a few instructions from its end.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_threadHeld.load() || !m_thread.joinable()) return;
    // Joined outside the lock, because the ending thread still needs this mutex to report itself
    // done.
    thread = std::move(m_thread);
  }
  thread.join();
}

bool CUsbIoThread::StartThread(DWORD maxErrors) {
  if (m_threadHeld.load()) return false;
  JoinFinishedThread();
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_thread.joinable()) return false;
  m_maxErrors = maxErrors;
  // The flags are set before the thread exists, as it may run to its end at once; the lock keeps
  // it from reporting done before m_thread is assigned.
  m_terminate = false;
  m_threadDone = false;
  m_threadHeld = true;
  try {
    m_thread = std::thread([this] { ThreadEntry(); });
  } catch (...) {
    m_threadHeld = false;
    m_threadDone = true;
    return false;
  }
  return true;
}

namespace {
ThreadPriority PriorityOf(int windowsPriority) {
  // Values between the named levels, such as 5 or -7, fall through to normal.
  if (windowsPriority <= -15) return ThreadPriority::idle;
  if (windowsPriority >= 15) return ThreadPriority::timeCritical;
  switch (windowsPriority) {
    case -2: return ThreadPriority::lowest;
    case -1: return ThreadPriority::belowNormal;
    case 1: return ThreadPriority::aboveNormal;
    case 2: return ThreadPriority::highest;
    default: return ThreadPriority::normal;
  }
}
}  // namespace

void CUsbIoThread::ThreadEntry() {
  SetCurrentThreadPriority(PriorityOf(m_priority));
  ThreadMain();
  ThreadExit();
  // Given up before done is reported, so a thread that ended by itself is merely joined by the
  // next shutdown or start.
  m_threadHeld.exchange(false);
  std::lock_guard<std::mutex> lock(m_threadMutex);
  m_threadDone = true;
  m_threadDoneCv.notify_all();
}

bool CUsbIoThread::ShutdownThread() {
  if (!m_threadHeld.exchange(false)) {
    JoinFinishedThread();
    return true;
  }
  // Set before the transfers are stopped, so that a reader released from its wait sees it and
  // queues no more.
  m_terminate = true;
  StopTransfers();
  std::unique_lock<std::mutex> lock(m_threadMutex);
  if (!m_threadDoneCv.wait_for(lock, std::chrono::milliseconds(m_shutdownWaitMs),
                               [this] { return m_threadDone; })) {
    // Keep the thread: a later shutdown tries again, and the object must
    // not be deleted under it.
    m_threadHeld = true;
    lock.unlock();
    PlatformLog("[USB] Reader thread did not end within " + std::to_string(m_shutdownWaitMs) + " ms");
    return false;
  }
  std::thread thread = std::move(m_thread);
  lock.unlock();
  if (thread.joinable()) thread.join();
  return true;
}

// ---------------------------------------------------------------- CUsbIoReader

void CUsbIoReader::AppendPending(CUsbIoBuf* buffer) {
  // The link is the one the pool uses, so a buffer can be in the pool or pending, not both.
  buffer->Next = nullptr;
  if (m_pendingTail != nullptr)
    m_pendingTail->Next = buffer;
  else
    m_pendingHead = buffer;
  m_pendingTail = buffer;
}

CUsbIoBuf* CUsbIoReader::PopPending() {
  CUsbIoBuf* buffer = m_pendingHead;
  if (buffer == nullptr) return nullptr;
  m_pendingHead = buffer->Next;
  // Without this the next append would hang its buffer behind one already removed, and the head
  // would stay null.
  if (m_pendingHead == nullptr) m_pendingTail = nullptr;
  buffer->Next = nullptr;
  return buffer;
}

void CUsbIoReader::ThreadMain() {
  if (m_pool.CurrentCount() == 0) return;
  m_pendingHead = m_pendingTail = nullptr;
  DWORD errors = 0;
  // Errors count in a row, since a good transfer sets them back to 0. With a limit of 0 the first
  // error ends the loop, with 3 the fourth.
  while (!m_terminate && errors <= m_maxErrors) {
    while (CUsbIoBuf* buffer = m_pool.Get()) {
      PrepareBuffer(buffer);
      // Nothing more is to be read: the buffer goes back and the pending ones are still worked
      // off, until the empty list ends the loop.
      if (buffer->OperationFinished || buffer->NumberOfBytesToTransfer == 0) {
        m_pool.Put(buffer);
        break;
      }
      SubmitRead(buffer);
      // A read refused by the driver is appended too; its wait returns at once, so errors are
      // handled in submission order.
      AppendPending(buffer);
    }
    if (m_pendingHead == nullptr) break;
    // Only looked at, not removed: after a timeout it must still be on the list for the cleanup
    // below.
    CUsbIoBuf* buffer = m_pendingHead;
    const DWORD status = WaitForCompletion(buffer, m_transferWaitMs, nullptr);
    if (status == USBIO_ERR_TIMEOUT) {
      // The buffer is still with the driver: leave it pending and stop.
      PlatformLog("[USB] Isochronous transfer did not complete within " + std::to_string(m_transferWaitMs) +
             " ms; stopping the reader");
      break;
    }
    if (status == 0) {
      errors = 0;
    } else {
      TransferError(buffer);
      // An uncounted status neither raises the error count nor resets it.
      if (status != USBIO_ERR_UNCOUNTED_TRANSFER) ++errors;
    }
    PopPending();
    // Failed buffers come through here as well. The data must be used within this call, because
    // the buffer is cleared and queued again on the next pass.
    BufferCompleted(buffer);
    m_pool.Put(buffer);
  }
  AbortPipe();
  // One limit for all of them: once the pipe is aborted they end together,
  // and a driver that ignores the abort must not hold the thread for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_transferWaitMs);
  bool abandoned = false;
  while (CUsbIoBuf* buffer = PopPending()) {
    // With the deadline passed the timeout is 0, which still collects a read that has already
    // completed.
    if (WaitForCompletion(buffer, DWORD(MsUntil(deadline)), nullptr) == USBIO_ERR_TIMEOUT) {
      abandoned = true;
      continue;
    }
    // Reads that end after the abort go back to the pool without reaching BufferCompleted.
    m_pool.Put(buffer);
  }
  if (abandoned) {
    PlatformLog("[USB] Transfers still outstanding after aborting the pipe; keeping their memory");
    // One outstanding read is enough to keep the whole pool, as all buffers share one block of
    // memory.
    m_pool.Abandon();
  }
}
