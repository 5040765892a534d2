#pragma once
// The start, stop and status bookkeeping of a worker thread (the scanner's
// and the acquisition's): the flags stop-requested and stopped and a status
// text, under one timed lock. A lock not had in time answers as if the worker
// had stopped.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "station/TimedLock.h"

class CWorkerStatus {
 public:
  explicit CWorkerStatus(unsigned timeoutMs) : m_timeoutMs(timeoutMs) {}

  // Sets both flags at once: (false, false) as a thread starts, (true, true)
  // when it ended or never started.
  void SetFlags(bool stopRequested, bool stopped) {
    {
      CTimedLockGuard guard(m_lock, m_timeoutMs);
      m_stopRequested = stopRequested;
      m_stopped = stopped;
    }
    if (stopped) WakeWaiters();
  }
  bool IsRunning() {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    return guard && !m_stopRequested && !m_stopped;
  }
  bool IsStopped() {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    return !guard || m_stopped;
  }
  // keepText leaves the status text as it is (a failure's message stays up).
  void SetStopRequested(bool flag, bool keepText = false) {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    if (!guard) return;
    if (!keepText) m_text = "Stopping...";
    m_stopRequested = flag;
  }
  void SetStopped(bool flag, bool keepText = false) {
    {
      CTimedLockGuard guard(m_lock, m_timeoutMs);
      if (!guard) return;
      if (!keepText) m_text = "Stopped";
      m_stopped = flag;
    }
    if (flag) WakeWaiters();
  }
  // Waits at most ms for the worker to stop: a poller that sleeps between
  // looks still sees the end at once. True when it has stopped.
  bool WaitUntilStopped(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_endMutex);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return IsStopped(); });
  }
  void SetText(const std::string& text) {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    if (guard) m_text = text;
  }
  // For the texts set once a block: no allocation when the text fits.
  void SetText(const char* text) {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    if (guard && m_text != text) m_text.assign(text);
  }
  // False (and the text left alone) when the lock was not had.
  bool GetText(std::string* text) {
    CTimedLockGuard guard(m_lock, m_timeoutMs);
    if (guard) *text = m_text;
    return guard.Locked();
  }
  // For work that must be ordered with the status changes (log lines).
  CTimedCriticalSection& Lock() { return m_lock; }
  unsigned Timeout() const { return m_timeoutMs; }

 private:
  // Taken after the change, so that a waiter between its look and its wait
  // cannot miss the wake-up.
  void WakeWaiters() {
    { std::lock_guard<std::mutex> lock(m_endMutex); }
    m_ended.notify_all();
  }

  CTimedCriticalSection m_lock;
  std::mutex m_endMutex;
  std::condition_variable m_ended;
  unsigned m_timeoutMs;
  std::string m_text = "Idle";
  bool m_stopRequested = true;
  bool m_stopped = true;
};
