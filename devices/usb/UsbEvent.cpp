/*
 * Keeps a flag under a mutex, so a Set that comes before Wait still counts.
 */
#include "devices/usb/UsbEvent.h"

#include <chrono>

void CUsbEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = true;
  m_cv.notify_all();
}

void CUsbEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool CUsbEvent::IsSet() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool CUsbEvent::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; })) return false;
  // Cleared under the same lock, so one Set releases a single waiter.
  if (!m_manualReset) m_set = false;
  return true;
}
