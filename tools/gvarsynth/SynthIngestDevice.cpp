/*
 * Stands in for a running ingest device. One thread puts bytes in with Feed while another takes
 * them out with GetNextBuffer, both working on m_buffer under m_mutex. AllocateBuffers and Start
 * must both have succeeded before Feed takes bytes, and Start refuses until Open has set m_open.
 * The fail flags are atomics outside the lock, so a test can flip them while the device is in use.
 */
#include "tools/gvarsynth/SynthIngestDevice.h"

#include <chrono>

CSynthIngestDevice::~CSynthIngestDevice() {
  CSynthIngestDevice::Close();
  CSynthIngestDevice::FreeBuffers();
}

bool CSynthIngestDevice::AllocateBuffers(int size) {
  if (failAllocate || size <= 0) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffer = std::make_unique<CPingPongBuffer>(static_cast<ULONGLONG>(size));
  return true;
}

bool CSynthIngestDevice::FreeBuffers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffer.reset();
  return true;
}

bool CSynthIngestDevice::Open(const std::string& devicePath) {
  if (!CIngestDevice::Open(devicePath) || failOpen) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_path = devicePath;
  m_open = true;
  ++opens;
  return true;
}

// Stop takes m_mutex itself and the mutex is not recursive, so Close must not hold it here. The
// exchange counts a close once per open state, so the repeated call from the destructor adds
// nothing.
bool CSynthIngestDevice::Close() {
  Stop();
  if (m_open.exchange(false)) ++closes;
  return true;
}

bool CSynthIngestDevice::Start() {
  if (failStart || !m_open) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_started = true;
  m_changed.notify_all();
  return true;
}

bool CSynthIngestDevice::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_started = false;
  return true;
}

bool CSynthIngestDevice::GetNextBuffer(void** data, int* length, bool* overflow) {
  if (!CIngestDevice::GetNextBuffer(data, length, overflow)) return false;
  // Counted before failReads is looked at, so a test sees refused reads in the count too.
  ++reads;
  if (failReads) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_buffer || !m_buffer->Swap()) return false;
  ULONGLONG n = 0;
  if (!m_buffer->GetFrontData(data, &n)) return false;
  *length = static_cast<int>(n & 0xFFFFFFFFu);
  *overflow = m_buffer->IsFrontFull();
  return true;
}

bool CSynthIngestDevice::Feed(const void* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_started && m_buffer && m_buffer->Write(data, length);
}

bool CSynthIngestDevice::WaitStarted(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested before waiting, so a Start that came earlier returns true at once.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_started; });
}

std::string CSynthIngestDevice::DevicePath() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_path;
}
