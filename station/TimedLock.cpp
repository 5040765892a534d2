#include "station/TimedLock.h"

#include <chrono>
#include <thread>

bool CTimedCriticalSection::Lock(unsigned timeoutMs) {
  if (m_mutex.try_lock()) return true;
  if (timeoutMs == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void CTimedCriticalSection::Unlock() { m_mutex.unlock(); }
