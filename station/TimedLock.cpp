/*
 * Wraps a recursive pthread mutex so that taking it gives up after a time-out. Lock tries at once
 * and only then waits against an absolute deadline.
 */
#include "station/TimedLock.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// From 10.6 s, 1700 ms gives 11 s and 1300000000 ns, which the carry turns into 12.3 s; a
// nanosecond field of a full second would be refused as invalid.
timespec DeadlineOn(clockid_t clock, unsigned timeoutMs) {
  timespec deadline{};
  clock_gettime(clock, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

CTimedCriticalSection::CTimedCriticalSection() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  // If priority inheritance is refused at either step, the mutex is made without it.
  if (pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) != 0 ||
      pthread_mutex_init(&m_mutex, &attributes) != 0) {
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    pthread_mutex_init(&m_mutex, &attributes);
  }
  pthread_mutexattr_destroy(&attributes);
}

CTimedCriticalSection::~CTimedCriticalSection() { pthread_mutex_destroy(&m_mutex); }

bool CTimedCriticalSection::Lock(unsigned timeoutMs) {
  if (pthread_mutex_trylock(&m_mutex) == 0) return true;
  if (timeoutMs == 0) {
    // Keeps a caller that retries in a loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  // Monotonic, so a change of the system time neither stretches nor cuts the wait.
  const timespec deadline = DeadlineOn(CLOCK_MONOTONIC, timeoutMs);
  int result = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
  if (result == EINVAL) {
    // Kernels without monotonic waits on priority-inheriting locks refuse
    // them; the wall clock serves there.
    const timespec wallDeadline = DeadlineOn(CLOCK_REALTIME, timeoutMs);
    result = pthread_mutex_timedlock(&m_mutex, &wallDeadline);
  }
  return result == 0;
}

void CTimedCriticalSection::Unlock() { pthread_mutex_unlock(&m_mutex); }
