#pragma once
// The ingest-device contract of a live ingest, and the double buffer through
// which a device's reader thread hands received bytes to the acquisition.
#include <string>

#include "platform/WinTypes.h"
#include "station/TimedLock.h"

// One half of the double buffer. Counts every byte offered to it, also beyond
// its capacity, so that the consumer learns of an overflow.
class CDataUnit {
 public:
  explicit CDataUnit(ULONGLONG defaultSize);
  virtual ~CDataUnit();
  CDataUnit(const CDataUnit&) = delete;
  CDataUnit& operator=(const CDataUnit&) = delete;

  virtual void ResetCounts();
  // One read of up to the capacity from a file descriptor; true only when
  // the read filled the unit.
  virtual bool ReadFromHandle(int fd);
  virtual bool IsEmpty() const { return m_filled == 0; }
  virtual bool IsComplete() const { return m_complete && m_filled == m_capacity; }
  virtual void Initialise(ULONGLONG size, bool allocateNow);

  bool Allocate(ULONGLONG size);
  void Free();
  bool Append(const void* src, ULONGLONG length, bool complete);
  bool GetData(void** data, ULONGLONG* length);
  ULONGLONG GetSize() const { return m_capacity != 0 ? m_capacity : m_defaultSize; }
  bool IsFull() const { return m_filled > GetSize(); }

  ULONGLONG GetFilled() const { return m_filled; }
  ULONGLONG GetFilledBits() const { return m_filledBits; }
  ULONGLONG GetCapacity() const { return m_capacity; }
  bool IsOpenUnit() const { return m_open; }

 private:
  ULONGLONG m_defaultSize = 0;
  BYTE* m_data = nullptr;
  bool m_ownsMemory = false;
  ULONGLONG m_capacity = 0;
  ULONGLONG m_filled = 0;
  ULONGLONG m_filledBits = 0;
  bool m_open = false;
  bool m_complete = false;
};

// Two data units: the writer (a device's reader thread) fills the back one
// while the consumer reads the front one; Swap exchanges their roles.
class CPingPongBuffer {
 public:
  static constexpr unsigned kLockTimeoutMs = 5000;

  explicit CPingPongBuffer(ULONGLONG size);
  ~CPingPongBuffer();
  CPingPongBuffer(const CPingPongBuffer&) = delete;
  CPingPongBuffer& operator=(const CPingPongBuffer&) = delete;

  bool Create(ULONGLONG size);
  bool Free();
  bool Write(const void* data, ULONGLONG length);
  bool Swap();
  // The front belongs to the consumer alone between two swaps: no lock.
  bool GetFrontData(void** data, ULONGLONG* length);
  bool GetFrontBuffer(void** data, ULONGLONG* capacity);
  bool IsFrontFull();

 private:
  CTimedCriticalSection m_lock;
  CDataUnit* m_unitA = nullptr;
  CDataUnit* m_unitB = nullptr;
  CDataUnit* m_front = nullptr;
  CDataUnit* m_back = nullptr;
};

// An integer behind a lock (a device reader's running flag).
class CSharedValue {
 public:
  explicit CSharedValue(int initial) : m_value(initial) {}
  bool Get(int* out, DWORD timeoutMs);
  bool Set(int value, DWORD timeoutMs);

 private:
  CTimedCriticalSection m_lock;
  int m_value;
};

// What a live ingest needs of its device. The base behaviour is that of a
// device that overrides nothing; derived devices call the base Open and
// GetNextBuffer first and go on only when they answer true.
class CIngestDevice {
 public:
  explicit CIngestDevice(int kind);
  virtual ~CIngestDevice() = default;
  CIngestDevice(const CIngestDevice&) = delete;
  CIngestDevice& operator=(const CIngestDevice&) = delete;

  virtual bool Reset();
  virtual bool AllocateBuffers(int size);
  virtual bool FreeBuffers();
  virtual bool Open(const std::string& devicePath);
  virtual bool Close();
  virtual bool IsOpen();
  virtual bool Start();
  virtual bool Stop();
  virtual int GetStatus();
  // The next filled half: its data stay valid until the next call or
  // FreeBuffers. overflow is set when the half was offered more than it holds.
  virtual bool GetNextBuffer(void** data, int* length, bool* overflow);
  virtual bool PeekBuffer(void** data, int* size);

  int GetKind() const { return m_kind; }

 private:
  int m_kind;
};
