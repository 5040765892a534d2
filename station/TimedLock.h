#pragma once
// A recursive lock taken with a time-out. Every object whose fields two
// threads share holds one; a caller that does not get it in time skips its
// step instead of blocking.
#include <pthread.h>

class CTimedCriticalSection {
 public:
  CTimedCriticalSection();
  ~CTimedCriticalSection();
  CTimedCriticalSection(const CTimedCriticalSection&) = delete;
  CTimedCriticalSection& operator=(const CTimedCriticalSection&) = delete;

  // True when the caller now holds the lock (and must Unlock it). A time-out
  // of 0 makes one try followed by one 5 ms pause on failure.
  bool Lock(unsigned timeoutMs);
  void Unlock();

 private:
  // Priority-inheriting where the system allows: the real-time acquisition
  // shares locks with the ordinary UI thread, and a UI thread preempted
  // while it holds one must not keep the acquisition from its next read.
  pthread_mutex_t m_mutex;
};

// Holds a CTimedCriticalSection for a scope when it was obtained in time.
class CTimedLockGuard {
 public:
  CTimedLockGuard(CTimedCriticalSection& cs, unsigned timeoutMs) : m_cs(cs), m_locked(cs.Lock(timeoutMs)) {}
  ~CTimedLockGuard() { if (m_locked) m_cs.Unlock(); }
  CTimedLockGuard(const CTimedLockGuard&) = delete;
  CTimedLockGuard& operator=(const CTimedLockGuard&) = delete;
  bool Locked() const { return m_locked; }
  explicit operator bool() const { return m_locked; }
  // Lets go before the scope ends.
  void Unlock() {
    if (m_locked) m_cs.Unlock();
    m_locked = false;
  }

 private:
  CTimedCriticalSection& m_cs;
  bool m_locked;
};
