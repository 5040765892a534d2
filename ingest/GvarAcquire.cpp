#include "ingest/GvarAcquire.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "devices/receivers/Receiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "devices/usb/BrenlowUSBInterface.h"
#include "platform/threads/Thread.h"
#include "station/MessagePump.h"

namespace {

std::mutex g_defaultsMutex;
CAcquireReceiverFactory g_defaultReceiverFactory;
CIngestDeviceFactory g_defaultDeviceFactory;

// The station's receiver with its own copy of the settings.
class CStationReceiver : public CAcquireReceiver {
 public:
  CStationReceiver(std::unique_ptr<CReceiver> receiver, std::unique_ptr<CReceiverSettings> settings)
      : m_receiver(std::move(receiver)), m_settings(std::move(settings)) {}
  bool Apply(CIngestDevice& device) override {
    m_receiver->SetIngestDevice(&device);
    m_receiver->SetPortName(m_settings->m_sPort);
    return m_receiver->ApplySettings(3, m_settings.get(), false, 0);
  }

 private:
  std::unique_ptr<CReceiver> m_receiver;
  std::unique_ptr<CReceiverSettings> m_settings;
};

std::unique_ptr<CAcquireReceiver> CreateStationReceiver(int receiverType, const CReceiverSettings* settings) {
  std::unique_ptr<CReceiver> receiver = CreateReceiver(receiverType, settings, 3);
  if (!receiver) return nullptr;
  std::unique_ptr<CReceiverSettings> copy = CreateReceiverSettings(receiverType);
  if (!copy) return nullptr;
  copy->CopyFrom(settings);
  return std::make_unique<CStationReceiver>(std::move(receiver), std::move(copy));
}

bool IsBlockId(BYTE b) { return (b >= 1 && b <= 11) || b == 15 || b == 240; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void CGvaracquire::SetDefaultReceiverFactory(CAcquireReceiverFactory factory) {
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  g_defaultReceiverFactory = std::move(factory);
}

void CGvaracquire::SetDefaultIngestDeviceFactory(CIngestDeviceFactory factory) {
  std::lock_guard<std::mutex> lock(g_defaultsMutex);
  g_defaultDeviceFactory = std::move(factory);
}

CGvaracquire::CGvaracquire() : m_outputBuffer(new BYTE[kBufferSize]()) { m_outputData = m_outputBuffer.get(); }

CGvaracquire::~CGvaracquire() { Stop(); }

bool CGvaracquire::Start(WORD mode, const std::string& devicePath, const std::string& level0Path,
                         CAcquireLogSink eventLog, int receiverType, const CReceiverSettings* receiverSettings) {
  std::lock_guard<std::mutex> serial(m_startStopMutex);
  if (IsRunning()) return true;
  // Or the waiting Stop would wait on as long as the new ingest runs.
  if (m_waitingStops > 0) return false;
  // A thread that ended by itself is joined before the next one starts.
  if (m_thread.joinable()) m_thread.join();

  m_mode = mode;
  m_eventLog = std::move(eventLog);
  m_receiver.reset();
  if (receiverSettings != nullptr) {
    CAcquireReceiverFactory factory = m_receiverFactory;
    if (!factory) {
      std::lock_guard<std::mutex> lock(g_defaultsMutex);
      factory = g_defaultReceiverFactory;
    }
    m_receiver =
        factory ? factory(receiverType, receiverSettings) : CreateStationReceiver(receiverType, receiverSettings);
  }
  m_devicePath = devicePath;
  if (m_mode == kModeLive && !m_device) {
    CIngestDeviceFactory factory = m_deviceFactory;
    if (!factory) {
      std::lock_guard<std::mutex> lock(g_defaultsMutex);
      factory = g_defaultDeviceFactory;
    }
    m_device = factory ? factory() : std::make_unique<CBrenlowUSBGVARInterface>();
  }
  m_status.SetFlags(false, false);

  auto fail = [this] {
    m_status.SetFlags(true, true);
    return false;
  };
  CloseLevel0File();
  if (m_mode == kModeFile) {
    // Only a regular file opens: a FIFO would hang the caller and a device
    // such as /dev/zero would never end.
    if (m_level0File.Open(level0Path, CSharedFile::read, ShareMode::denyWrite) != ERROR_SUCCESS) return fail();
  }
  // The new thread waits for the status lock at its first step, so that
  // "Acquire thread started" comes before anything the thread logs.
  CTimedLockGuard ordered(m_status.Lock(), kLockTimeoutMs);
  try {
    m_thread = std::thread(&CGvaracquire::AcquireThreadProc, this);
  } catch (const std::system_error&) {
    CloseLevel0File();
    return fail();
  }
  Log("Acquire thread started");
  return true;
}

void CGvaracquire::Stop() {
  if (OnAcquireThread()) {
    SetStopRequested(true);
    return;
  }
  // waited: this Stop ended a running ingest; waiting: the thread had not
  // ended yet, whoever asked it to. Either way the thread is joined only once
  // it has ended, so that no Stop holds the start/stop lock while a thread
  // finishes (a Start from a window message would wait on it).
  bool waited = false, waiting = false;
  {
    std::lock_guard<std::mutex> serial(m_startStopMutex);
    if (IsRunning()) {
      SetStopRequested(true);
      waited = true;
    }
    if (m_thread.joinable() && !IsStopped()) {
      ++m_waitingStops;
      waiting = true;
    }
  }
  if (waiting) {
    // The window keeps answering while the thread winds down (it may still be
    // tuning a receiver). Without the lock, a Stop from those messages or from
    // the scan thread goes ahead instead of deadlocking with this one.
    while (!IsStopped()) {
      if (waited) PumpMessages(5);
      // Every 100 ms at most, and at once when the thread has stopped.
      std::unique_lock<std::mutex> lock(m_wakeMutex);
      m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return IsStopped(); });
    }
  }
  {
    std::lock_guard<std::mutex> serial(m_startStopMutex);
    if (m_thread.joinable()) m_thread.join();
    if (waiting) --m_waitingStops;
    if (waited) Log("Acquire thread force stopped");
    m_status.SetFlags(true, true);
    CloseLevel0File();
    m_receiver.reset();
    m_deviceData = nullptr;
    m_deviceLength = 0;
    m_devicePos = 0;
    ClearQueue();
  }
  if (waited) PumpMessages(5);
}

void CGvaracquire::ClearQueue() {
  CTimedLockGuard guard(m_queueLock, kLockTimeoutMs);
  if (!guard) return;
  SetStatusText("Clearing buffers");
  m_queue.clear();
  SetStatusText("Idle");
}

void CGvaracquire::CloseLevel0File() { m_level0File.Close(); }

bool CGvaracquire::GetBlock(WORD* blockId, bool* hasLineDoc, LONG* length) {
  CTimedLockGuard guard(m_queueLock, kLockTimeoutMs);
  if (!guard || m_queue.empty()) return false;
  BLOCKNODE& node = m_queue.front();
  if (blockId != nullptr) *blockId = node.blockId;
  if (hasLineDoc != nullptr) *hasLineDoc = node.hasLineDoc != 0;
  if (length != nullptr) *length = std::clamp<LONG>(node.length, 0, kBufferSize);
  m_outputBuffer = std::move(node.buffer);
  m_outputData = node.data;
  m_queue.pop_front();
  const bool wasFull = m_mode == kModeFile && m_queue.size() + 1 >= kMaxQueuedBlocks;
  guard.Unlock();
  if (wasFull) Wake();
  return true;
}

std::shared_ptr<BYTE[]> CGvaracquire::SpareStreamBuffer() {
  // Only the pool holds a free buffer; one still shared by a queued or taken
  // block has more owners.
  for (const auto& buffer : m_streamPool)
    if (buffer.use_count() == 1) return buffer;
  std::shared_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[static_cast<std::size_t>(m_streamSize)]);
  if (!buffer) return nullptr;
  // A full queue of a live stream holds a buffer for about every block.
  if (m_streamPool.size() < kMaxQueuedBlocks + 8) m_streamPool.push_back(buffer);
  return buffer;
}

void CGvaracquire::Wake() {
  // Taking the mutex orders the wake-up after a waiter's look at the queue.
  { std::lock_guard<std::mutex> lock(m_wakeMutex); }
  m_wake.notify_all();
}

void CGvaracquire::WaitForBlock(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return GetQueueCount() > 0 || IsStopped(); });
}

void CGvaracquire::WaitForRoom(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [this] { return GetQueueCount() < kMaxQueuedBlocks || !IsRunning(); });
}

int CGvaracquire::GetQueueCount() {
  CTimedLockGuard guard(m_queueLock, kLockTimeoutMs);
  if (!guard) return kMaxQueuedBlocks;
  return static_cast<int>(m_queue.size());
}

int CGvaracquire::GetStatus(std::string* statusText) {
  int count = GetQueueCount();
  if (statusText != nullptr && !m_status.GetText(statusText)) statusText->clear();
  return count;
}

bool CGvaracquire::IsRunning() { return m_status.IsRunning(); }

bool CGvaracquire::IsStopped() { return m_status.IsStopped(); }

void CGvaracquire::SetStopRequested(bool flag) { m_status.SetStopRequested(flag); }

void CGvaracquire::SetStopped(bool flag) {
  m_status.SetStopped(flag);
  Wake();
}

void CGvaracquire::SetStatusText(const std::string& text) { m_status.SetText(text); }

void CGvaracquire::SetStatusText(const char* text) { m_status.SetText(text); }

void CGvaracquire::WriteLog(const std::string& line) {
  CTimedLockGuard guard(m_status.Lock(), kLockTimeoutMs);
  if (guard && m_eventLog) m_eventLog(line);
}

void CGvaracquire::Log(const std::string& text) {
  CTimedLockGuard guard(m_status.Lock(), kLockTimeoutMs);
  if (!guard) return;
  if (m_eventLog) m_eventLog("[ACQU] " + text);
  // Only the acquisition thread may touch its stream buffer; from any other
  // thread a line is only logged.
  if (m_mode == kModeLive && OnAcquireThread() && m_device && m_device->IsOpen()) {
    if (m_eventLog) m_eventLog("[ACQU] Restarting buffers");
    EmptyStreamBuffer();
  }
}

void CGvaracquire::EmptyStreamBuffer() {
  m_streamPos = m_streamSize;
  m_streamValidEnd = m_streamSize;
  m_blockStart = -1;
}

void CGvaracquire::AcquireThreadProc() {
  m_threadId = std::this_thread::get_id();
  if (m_mode == kModeLive) SetCurrentThreadPriority(ThreadPriority::aboveNormal);
  SetStatusText("Starting ingest");
  bool ready = true;
  if (m_mode == kModeLive) {
    SetStatusText("Creating ingest buffer");
    ready = m_device && m_device->AllocateBuffers(kDeviceBufferSize);
    if (ready) {
      SetStatusText("Opening ingest device");
      ready = m_device->Open(m_devicePath);
    }
    if (ready) {
      SetStatusText("Starting ingest device");
      ready = m_device->Start();
    }
    if (ready) {
      SetStatusText("Opening receiver");
      ready = m_receiver && m_receiver->Apply(*m_device);
    }
  }
  m_deviceData = nullptr;
  m_deviceLength = m_devicePos = 0;
  // A live stream is taken at the device's pace through the smaller buffer.
  const int streamSize = m_mode == kModeLive ? kBufferSize : kFileStreamSize;
  if (streamSize != m_streamSize || !m_stream) {
    m_streamSize = streamSize;
    m_stream.reset();
    m_streamPool.clear();
    m_stream = SpareStreamBuffer();
    if (!m_stream) {
      Log("Stream buffer could not be allocated");
      ready = false;
    }
  }
  // A taker may still hold a block of the last run in it (the pool and
  // m_stream are two owners).
  m_streamShared = m_stream.use_count() > 2;
  EmptyStreamBuffer();

  while (ready && IsRunning()) {
    if (!FindBlock() || !IsRunning()) continue;
    if (m_mode == kModeFile) {
      // A file scan keeps pace with the scanner: no block of a file is dropped.
      bool abandoned = false;
      while (GetQueueCount() >= kMaxQueuedBlocks) {
        if (!IsRunning()) {
          abandoned = true;
          break;
        }
        WaitForRoom(5);
      }
      if (abandoned) continue;
    } else if (GetQueueCount() >= kMaxQueuedBlocks) {
      Log("Line buffer overflow");
      continue;
    }
    ReadBlock();
    if (m_blockComplete) QueueBlock();
    m_blockStart = -1;
  }

  if (m_mode == kModeLive && m_device) {
    m_device->Close();
    m_deviceData = nullptr;
    m_deviceLength = m_devicePos = 0;
  }
  Log("Stopping acquire thread");
  SetStopRequested(true);
  SetStopped(true);
  SetStatusText("Idle");
  m_threadId = std::thread::id();
}

bool CGvaracquire::FindBlock() {
  if (!IsRunning()) return true;
  SetStatusText("Searching for next available block");
  for (;;) {
    BYTE b;
    if (!ReadByte(&b)) {
      SetStopRequested(true);
      return false;
    }
    // ReadByte keeps more than 90 bytes ahead, so the header lies whole in the buffer.
    if (IsBlockId(b) && DecodeBlockHeader(m_stream.get() + m_streamPos - 1)) return true;
  }
}

bool CGvaracquire::DecodeBlockHeader(const BYTE* header) {
  m_headerId = header[0];
  m_headerWordSize = header[1];
  m_headerWordCount = 0;
  if (header + kHeaderSize > m_stream.get() + m_streamValidEnd) return false;  // runs into filler
  if (std::memcmp(header, header + 30, 30) != 0 || std::memcmp(header, header + 60, 30) != 0) return false;
  if (!IsBlockId(m_headerId)) return false;
  if (m_headerId == 240 && m_headerWordSize != 8) return false;
  if (m_headerId <= 10 && m_headerWordSize != 10) return false;
  m_headerWordCount = static_cast<WORD>((header[2] << 8) | header[3]);
  m_blockStart = static_cast<int>(header - m_stream.get());
  m_streamPos = m_blockStart + kHeaderSize;
  return true;
}

void CGvaracquire::ReadBlock() {
  SetStatusText("Reading data block");
  m_blockComplete = false;
  m_blockHasLineDoc = false;
  m_dataLength = 0;
  if (!IsRunning() || m_headerWordCount == 0) return;
  const int w = m_headerWordCount, s = m_headerWordSize;
  if (m_headerId >= 1 && m_headerId <= 10) {
    int rest = ((w - 2) * s) / 8 - 18;
    if (rest < 3 || rest > 40959) {
      Log("System error a00415");
      return;
    }
    if (TakeBytes(kLineDocSize) != kLineDocSize) return;
    if (TakeBytes(rest) != rest) return;
    m_dataLength = rest;
    m_blockComplete = true;
    m_blockHasLineDoc = true;
  } else if (m_headerId == 11 || m_headerId == 15 || m_headerId == 240) {
    int n = m_headerId == 240 ? w : ((w - 2) * s) / 8 + 2;
    if (n < 3 || n > 40979) {
      Log(m_headerId == 240 ? "System error a00379" : "System error a00434");
      return;
    }
    if (TakeBytes(n) != n) return;
    m_dataLength = n;
    m_blockComplete = true;
  } else {
    Log("System error a00437");
  }
}

void CGvaracquire::QueueBlock() {
  const int size = (m_blockHasLineDoc ? kHeaderSize + kLineDocSize : kHeaderSize) + m_dataLength;
  if (size >= kBufferSize) {
    Log("System error a00693");
    return;
  }
  BLOCKNODE node;
  node.blockId = m_headerId;
  node.hasLineDoc = m_blockHasLineDoc ? 1 : 0;
  node.length = size;
  node.data = m_stream.get() + m_blockStart;
  node.buffer = m_stream;
  CTimedLockGuard guard(m_queueLock, kLockTimeoutMs);
  if (!guard) {
    WriteLog("[ACQU] Block dropped: the block queue could not be locked");
    return;
  }
  try {
    m_queue.push_back(std::move(node));
    m_streamShared = true;
  } catch (const std::bad_alloc&) {
    WriteLog("[ACQU] Block dropped: no memory for its queue entry");
    return;
  }
  // A file scan's taker is woken for a batch of blocks, or before the next
  // read (FillBuffer), rather than for every block.
  const bool wake = m_mode != kModeFile || m_queue.size() >= kWakeBatch;
  guard.Unlock();
  if (wake) Wake();
}

int CGvaracquire::TakeBytes(int count) {
  // The buffer is refilled only when bytes are missing: a block that ends with
  // the buffer and the file is whole. A data part that runs into filler is
  // read again once the file has grown.
  if ((count > m_streamSize - m_streamPos || m_streamPos + count > m_streamValidEnd) && !FillBuffer()) return 0;
  // Filler after the end of a level 0 file is not data: such a block stays incomplete.
  int delivered = std::clamp(m_streamValidEnd - m_streamPos, 0, count);
  m_streamPos += count;
  return delivered;
}

bool CGvaracquire::ReadByte(BYTE* byte) {
  if (m_streamSize - m_streamPos <= kHeaderSize && !FillBuffer()) {
    *byte = 0xFF;
    return false;
  }
  *byte = m_stream[m_streamPos++];
  return true;
}

bool CGvaracquire::FillBuffer() {
  if (m_mode == kModeFile) Wake();
  // The block being read is kept whole, from its header on.
  const int keep = m_blockStart >= 0 ? m_blockStart : m_streamPos;
  const int unread = m_streamSize - keep;
  if (m_streamShared) {
    std::shared_ptr<BYTE[]> next = SpareStreamBuffer();
    if (!next) {
      WriteLog("[ACQU] Stream buffer could not be allocated");
      return false;
    }
    if (unread > 0) std::memcpy(next.get(), m_stream.get() + keep, static_cast<std::size_t>(unread));
    m_stream = std::move(next);
    m_streamShared = false;
  } else if (unread > 0 && keep > 0) {
    std::memmove(m_stream.get(), m_stream.get() + keep, static_cast<std::size_t>(unread));
  }
  BYTE* stream = m_stream.get();
  m_streamValidEnd = std::clamp(m_streamValidEnd - keep, 0, unread);
  m_streamPos -= keep;
  if (m_blockStart >= 0) m_blockStart = 0;
  // Filler from an earlier short read is overwritten by what the file has
  // gained since, so that the stream stays as the file holds it.
  return m_mode == kModeLive ? FillFromDevice(stream + unread, m_streamSize - unread)
                             : FillFromFile(stream + m_streamValidEnd, m_streamSize - m_streamValidEnd);
}

bool CGvaracquire::FillFromDevice(BYTE* tail, int wanted) {
  int filled = 0;
  while (filled < wanted && IsRunning()) {
    if (m_devicePos >= m_deviceLength) {
      SleepMs(20);
      void* data = nullptr;
      int length = 0;
      bool overflow = false;
      if (!m_device || !m_device->GetNextBuffer(&data, &length, &overflow)) {
        m_deviceData = nullptr;
        m_deviceLength = m_devicePos = 0;
        WriteLog("[ACQU] Could not read data from ingest device");
        return false;
      }
      if (overflow) WriteLog("[ACQU] Buffer overflow detected");
      m_deviceData = static_cast<const BYTE*>(data);
      m_deviceLength = data != nullptr ? std::max(0, length) : 0;
      m_devicePos = 0;
      continue;
    }
    int n = std::min(wanted - filled, m_deviceLength - m_devicePos);
    std::memcpy(tail + filled, m_deviceData + m_devicePos, static_cast<std::size_t>(n));
    filled += n;
    m_devicePos += n;
  }
  if (filled < wanted) return false;
  m_streamValidEnd = m_streamSize;
  return true;
}

bool CGvaracquire::FillFromFile(BYTE* tail, int wanted) {
  if (wanted == 0 || !IsRunning()) return IsRunning();
  int got = 0;
  while (got < wanted) {
    ssize_t n = ::read(m_level0File.Descriptor(), tail + got, static_cast<std::size_t>(wanted - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  if (got == 0) {
    SetStopRequested(true);
    return false;
  }
  if (got < wanted) std::memset(tail + got, 0xFF, static_cast<std::size_t>(wanted - got));
  m_streamValidEnd += got;
  return true;
}
