#include "platform/threads/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/log/PlatformLog.h"

namespace {

std::atomic<bool> g_refusalLogged{false};

int niceFor(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::idle: return 19;
    case ThreadPriority::lowest: return 10;
    case ThreadPriority::belowNormal: return 5;
    case ThreadPriority::normal: return 0;
    case ThreadPriority::aboveNormal: return -5;
    case ThreadPriority::highest: return -10;
    case ThreadPriority::timeCritical: return -20;
  }
  return 0;
}

const char* nameOf(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::idle: return "idle";
    case ThreadPriority::lowest: return "lowest";
    case ThreadPriority::belowNormal: return "below normal";
    case ThreadPriority::normal: return "normal";
    case ThreadPriority::aboveNormal: return "above normal";
    case ThreadPriority::highest: return "highest";
    case ThreadPriority::timeCritical: return "time critical";
  }
  return "?";
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // The levels above normal ask for round-robin real-time scheduling first
  // (allowed with CAP_SYS_NICE or an rtprio limit): like Windows' priorities,
  // and unlike a nice value, that puts a woken thread ahead of every normal
  // one of the machine, so a live ingest's 20 ms reads keep their pace under
  // load. Everything else, and the fallback, is the nice value of this thread
  // alone.
  if (priority == ThreadPriority::aboveNormal || priority == ThreadPriority::highest ||
      priority == ThreadPriority::timeCritical) {
    int lo = sched_get_priority_min(SCHED_RR);
    int hi = sched_get_priority_max(SCHED_RR);
    sched_param sp{};
    sp.sched_priority = priority == ThreadPriority::timeCritical ? hi
                        : priority == ThreadPriority::highest    ? lo + (hi - lo) / 2
                                                                 : lo;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0) return true;
  } else {
    sched_param sp{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
  }
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(priority)) == 0) return true;
  int err = errno;
  if (!g_refusalLogged.exchange(true))
    PlatformLog(std::string("Thread priority \"") + nameOf(priority) + "\" refused by the system: " +
                std::strerror(err));
  return false;
}

void ResetThreadPriorityLogForTests() { g_refusalLogged = false; }

bool CThread::Start(std::function<void()> body, ThreadPriority priority) {
  if (m_thread.joinable() || !body) return false;
  try {
    m_thread = std::thread([body = std::move(body), priority] {
      if (priority != ThreadPriority::normal) SetCurrentThreadPriority(priority);
      body();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CThread::Join() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    // The body is ending its own owner: it cannot wait for itself.
    m_thread.detach();
    return;
  }
  m_thread.join();
}

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
