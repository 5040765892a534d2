/*
 * Moves received bytes from a writing thread to a consumer through two memory blocks that trade
 * places, and supplies the default behaviour of an ingest device. Write appends to the back unit;
 * Swap makes that unit the front and empties the other for the writer, so bytes reach the consumer
 * only after a swap. Write, Swap, Create and Free take the same timed lock and fail if they cannot
 * get it, while the front getters read without it. Units take their memory on first use and keep
 * it across swaps.
 */
#include "devices/IngestDevice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

// ---- CDataUnit ------------------------------------------------------------

CDataUnit::CDataUnit(ULONGLONG defaultSize) { Initialise(defaultSize, false); }

CDataUnit::~CDataUnit() { Free(); }

void CDataUnit::Initialise(ULONGLONG size, bool allocateNow) {
  Free();
  m_defaultSize = size;
  if (allocateNow) Allocate(size);
  ResetCounts();
}

// The old block goes first, so a refused size or a failed allocation leaves the unit without
// memory. The counts are not touched here; Initialise resets them itself.
bool CDataUnit::Allocate(ULONGLONG size) {
  Free();
  // Memory is taken with a 32-bit size.
  if (size == 0 || size > 0xFFFFFFFFull) return false;
  m_data = new (std::nothrow) BYTE[static_cast<std::size_t>(size)];
  if (m_data == nullptr) return false;
  m_capacity = size;
  m_ownsMemory = true;
  return true;
}

void CDataUnit::Free() {
  if (m_ownsMemory) delete[] m_data;
  m_data = nullptr;
  m_capacity = 0;
  m_ownsMemory = false;
}

void CDataUnit::ResetCounts() {
  m_filled = 0;
  m_filledBits = 0;
  m_open = false;
  m_complete = false;
}

bool CDataUnit::Append(const void* src, ULONGLONG length, bool complete) {
  if (!m_ownsMemory) Allocate(m_defaultSize);
  if (m_data == nullptr || src == nullptr) return false;
  if (length > 0) {
    if (m_filled < m_capacity) {
      ULONGLONG n = std::min(length, m_capacity - m_filled);
      std::memcpy(m_data + m_filled, src, static_cast<std::size_t>(n));
    }
    // Counts the whole offer, not just what was copied. With a capacity of 100 and 80 filled,
    // offering 50 copies 20 and leaves m_filled at 130, which IsFull reports as an overflow;
    // exactly 100 is not one.
    m_filled += length;
    m_filledBits = m_filled * 8;
  }
  m_complete = complete;
  m_open = !complete;
  return true;
}

bool CDataUnit::GetData(void** data, ULONGLONG* length) {
  if (data == nullptr) return false;
  if (m_data == nullptr || m_capacity == 0) Allocate(m_defaultSize);
  *data = m_data;
  // m_filled can exceed the block after an overflow, so the length is cut to the bytes really
  // stored.
  if (length != nullptr) *length = std::min(m_filled, m_capacity);
  return true;
}

bool CDataUnit::ReadFromHandle(int fd) {
  if (fd < 0) return false;
  if (m_data == nullptr && !Allocate(m_defaultSize)) return false;
  ssize_t got;
  // Only a read interrupted by a signal is repeated. A short read is kept as it is: 300 bytes into
  // a capacity of 512 set the counts to 300, yet the result is false.
  do {
    got = ::read(fd, m_data, static_cast<std::size_t>(m_capacity));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  m_filled = static_cast<ULONGLONG>(got);
  m_filledBits = m_filled * 8;
  m_complete = true;
  m_open = false;
  return IsComplete();
}

// ---- CPingPongBuffer --------------------------------------------------------

CPingPongBuffer::CPingPongBuffer(ULONGLONG size) { Create(size); }

CPingPongBuffer::~CPingPongBuffer() { Free(); }

bool CPingPongBuffer::Create(ULONGLONG size) {
  // Free takes the lock itself, so it runs before the guard below. A size of 0 then leaves no
  // units, and Write and Swap return false.
  Free();
  if (size == 0) return true;
  CTimedLockGuard guard(m_lock, kLockTimeoutMs);
  if (!guard) return false;
  m_unitA = new CDataUnit(size);
  m_unitB = new CDataUnit(size);
  m_front = m_unitB;
  m_back = m_unitA;
  return true;
}

bool CPingPongBuffer::Free() {
  CTimedLockGuard guard(m_lock, kLockTimeoutMs);
  if (!guard) return false;
  delete m_unitA;
  delete m_unitB;
  m_unitA = m_unitB = m_front = m_back = nullptr;
  return true;
}

bool CPingPongBuffer::Write(const void* data, ULONGLONG length) {
  if (data == nullptr) return false;
  CTimedLockGuard guard(m_lock, kLockTimeoutMs);
  if (!guard || m_back == nullptr) return false;
  return m_back->Append(data, length, false);
}

bool CPingPongBuffer::Swap() {
  CTimedLockGuard guard(m_lock, kLockTimeoutMs);
  if (!guard || m_unitA == nullptr || m_unitB == nullptr) return false;
  std::swap(m_front, m_back);
  // The new back still holds the counts of the half the consumer has finished with; without the
  // reset, new bytes would be appended behind the old ones.
  m_back->ResetCounts();
  return true;
}

bool CPingPongBuffer::GetFrontData(void** data, ULONGLONG* length) {
  if (m_front == nullptr) return false;
  return m_front->GetData(data, length);
}

bool CPingPongBuffer::GetFrontBuffer(void** data, ULONGLONG* capacity) {
  if (m_front == nullptr) return false;
  if (!m_front->GetData(data, nullptr)) return false;
  if (capacity != nullptr) *capacity = m_front->GetSize();
  return true;
}

bool CPingPongBuffer::IsFrontFull() { return m_front != nullptr && m_front->IsFull(); }

// ---- CSharedValue -----------------------------------------------------------

bool CSharedValue::Get(int* out, DWORD timeoutMs) {
  if (out == nullptr) return false;
  CTimedLockGuard guard(m_lock, timeoutMs);
  if (!guard) return false;
  *out = m_value;
  return true;
}

bool CSharedValue::Set(int value, DWORD timeoutMs) {
  CTimedLockGuard guard(m_lock, timeoutMs);
  if (!guard) return false;
  m_value = value;
  return true;
}

// ---- CIngestDevice ----------------------------------------------------------

CIngestDevice::CIngestDevice(int kind) : m_kind(kind) {
  // Virtual calls made during construction reach this class's versions, including the Stop inside
  // Close, so no derived override runs here.
  CIngestDevice::Close();
  CIngestDevice::FreeBuffers();
}

bool CIngestDevice::Reset() {
  // Closing comes first because it stops the device before its buffers are released.
  Close();
  return FreeBuffers();
}

bool CIngestDevice::AllocateBuffers(int) { return true; }
bool CIngestDevice::FreeBuffers() { return true; }

bool CIngestDevice::Open(const std::string& devicePath) {
  Close();
  return !devicePath.empty();
}

bool CIngestDevice::Close() {
  Stop();
  return true;
}

bool CIngestDevice::IsOpen() { return true; }
bool CIngestDevice::Start() { return true; }
bool CIngestDevice::Stop() { return true; }
int CIngestDevice::GetStatus() { return 1; }

bool CIngestDevice::GetNextBuffer(void** data, int* length, bool* overflow) {
  if (data == nullptr || length == nullptr || overflow == nullptr) return false;
  // The outputs are left unwritten; a true answer only tells a derived device that it may go on
  // and fill them.
  return IsOpen();
}

bool CIngestDevice::PeekBuffer(void** data, int* size) { return data != nullptr && size != nullptr; }
