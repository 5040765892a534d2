#pragma once
// The USB class library: a device opened by its device path with its
// control operations (CUsbIo), a bound pipe (CUsbIoPipe), transfer buffers
// and their pool, and a worker thread that keeps reads queued on an IN pipe
// (CUsbIoThread, CUsbIoReader).
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbEvent.h"
#include "devices/usb/UsbTypes.h"

class CPingPongBuffer;

// Longest wait for one outstanding transfer. An isochronous pipe completes a
// transfer every few milliseconds, so a transfer this late means the device
// or its driver is gone.
inline constexpr unsigned kUsbTransferWaitMs = 5000;
// Longest wait for the worker thread to end once asked to.
inline constexpr unsigned kUsbThreadShutdownWaitMs = 15000;

class CUsbIo {
 public:
  CUsbIo() = default;
  virtual ~CUsbIo();
  CUsbIo(const CUsbIo&) = delete;
  CUsbIo& operator=(const CUsbIo&) = delete;

  DWORD Open(const char* devicePath, bool checkApiVersion);
  void Close();
  bool IsOpen() const;

  DWORD IoctlSync(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                  DWORD* bytesReturned);

  DWORD GetDriverInfo(TUsbDriverInfo* info);
  DWORD ResetDevice();
  DWORD SetConfiguration(const TUsbConfiguration* configuration);
  DWORD UnconfigureDevice();
  DWORD VendorRequestIn(void* data, DWORD* length, const TUsbVendorRequest* request);
  DWORD VendorRequestOut(void* data, DWORD* length, const TUsbVendorRequest* request);

 protected:
  IUsbHandle* Handle() const { return m_handle.get(); }

 private:
  mutable std::mutex m_lock;  // serialises the control calls of this object
  std::unique_ptr<IUsbHandle> m_handle;
};

// One transfer buffer. The back end completes a queued read through
// CompleteTransfer; the owner then collects the result in WaitForCompletion.
class CUsbIoBuf {
 public:
  CUsbIoBuf() : m_event(true) {}
  CUsbIoBuf(const CUsbIoBuf&) = delete;
  CUsbIoBuf& operator=(const CUsbIoBuf&) = delete;
  ~CUsbIoBuf();

  // Gives the buffer memory of its own (a buffer outside a pool).
  bool AllocateOwn(DWORD size);

  static DWORD IsoBufferSize(DWORD packetSize, DWORD packets) { return packets * (packetSize + 12) + 16; }
  bool InitIsoHeader(DWORD packetSize, DWORD packets);
  // Appends every packet with status 0 and a length above 0, in order.
  bool ForEachIsoPacket(CPingPongBuffer* target);
  template <class Fn>
  bool ForEachIsoPacketDo(Fn&& append) const;

  // Called by the back end when a queued read has finished.
  void CompleteTransfer(DWORD status, DWORD bytesTransferred);

  DWORD NumberOfBytesToTransfer = 0;
  DWORD BytesTransferred = 0;
  DWORD Status = 0;
  CUsbIoBuf* Next = nullptr;
  bool OperationFinished = false;
  BYTE* Buffer = nullptr;
  DWORD Size = 0;

 private:
  friend class CUsbIoPipe;
  friend class CUsbIoBufPool;
  CUsbEvent m_event;  // the overlapped record's event (manual reset)
  std::mutex m_resultMutex;
  DWORD m_result = 0;
  DWORD m_resultBytes = 0;
  bool m_ownsData = false;
};

template <class Fn>
bool CUsbIoBuf::ForEachIsoPacketDo(Fn&& append) const {
  if (Buffer == nullptr || Size < sizeof(TUsbIsoHeader)) return false;
  TUsbIsoHeader header;
  std::memcpy(&header, Buffer, sizeof header);
  // The count and offsets come back from the driver: never trust them.
  const std::uint64_t maxPackets = (Size - sizeof(TUsbIsoHeader)) / sizeof(TUsbIsoPacket);
  if (header.NumberOfPackets > maxPackets) return false;
  bool ok = true;
  for (DWORD i = 0; i < header.NumberOfPackets; ++i) {
    TUsbIsoPacket packet;
    std::memcpy(&packet, Buffer + sizeof(TUsbIsoHeader) + i * sizeof(TUsbIsoPacket), sizeof packet);
    if (packet.Status != 0 || packet.Length == 0) continue;
    if (std::uint64_t(packet.Offset) + packet.Length > Size) {
      ok = false;
      continue;
    }
    if (!append(Buffer + packet.Offset, packet.Length)) ok = false;
  }
  return ok;
}

class CUsbIoBufPool {
 public:
  CUsbIoBufPool() = default;
  ~CUsbIoBufPool() { Free(); }
  CUsbIoBufPool(const CUsbIoBufPool&) = delete;
  CUsbIoBufPool& operator=(const CUsbIoBufPool&) = delete;

  bool Allocate(DWORD size, DWORD count);
  CUsbIoBuf* Get();
  void Put(CUsbIoBuf* buffer);
  void Free();
  DWORD CurrentCount() const;
  // Keeps the memory when Free is called: a buffer is still in a driver's
  // hands and may yet be written.
  void Abandon();

 private:
  mutable std::mutex m_lock;
  CUsbIoBuf* m_head = nullptr;
  DWORD m_count = 0;
  std::unique_ptr<CUsbIoBuf[]> m_records;
  std::unique_ptr<BYTE[]> m_block;
};

class CUsbIoPipe : public CUsbIo {
 public:
  DWORD Bind(BYTE endpointAddress);
  DWORD AbortPipe();
  void SubmitRead(CUsbIoBuf* buffer);
  // stopEvent may be null.
  DWORD WaitForCompletion(CUsbIoBuf* buffer, DWORD timeoutMs, CUsbEvent* stopEvent);
};

class CUsbIoThread : public CUsbIoPipe {
 public:
  CUsbIoThread() = default;
  ~CUsbIoThread() override;

  bool AllocateBuffers(DWORD size, DWORD count) { return m_pool.Allocate(size, count); }
  void FreeBuffers();
  bool StartThread(DWORD maxErrors);
  bool ShutdownThread();
  bool IsThreadHandleHeld() const { return m_threadHeld.load(); }

  int m_priority = 2;
  // Bounds of the waits that would otherwise hang on a vanished device.
  unsigned m_transferWaitMs = kUsbTransferWaitMs;
  unsigned m_shutdownWaitMs = kUsbThreadShutdownWaitMs;

 protected:
  virtual void BufferCompleted(CUsbIoBuf* buffer) {}
  virtual DWORD PrepareBuffer(CUsbIoBuf* buffer);
  virtual void TransferError(CUsbIoBuf* buffer) {}
  virtual void ThreadExit() {}
  virtual void ThreadMain() = 0;
  virtual void StopTransfers() = 0;

  CUsbIoBufPool m_pool;
  std::atomic<bool> m_terminate{false};
  DWORD m_maxErrors = 3;
  CUsbIoBuf* m_pendingHead = nullptr;
  CUsbIoBuf* m_pendingTail = nullptr;

 private:
  void ThreadEntry();
  void JoinFinishedThread();

  std::mutex m_threadMutex;  // guards m_thread and m_threadDone
  std::condition_variable m_threadDoneCv;
  std::thread m_thread;
  bool m_threadDone = true;
  // Whoever exchanges this to false first (the ending thread or
  // ShutdownThread) owns the end of the thread.
  std::atomic<bool> m_threadHeld{false};
};

class CUsbIoReader : public CUsbIoThread {
 protected:
  void ThreadMain() override;
  void StopTransfers() override { AbortPipe(); }

 private:
  void AppendPending(CUsbIoBuf* buffer);
  CUsbIoBuf* PopPending();
};
