/*
 * Exercises a thread wrapper: joining, restarting, and the priority that a body is started with or
 * sets for itself. Bodies leave their results in locals captured by reference, which the tests
 * read once Join or the destructor has returned. The real-time test skips itself where the process
 * lacks the right, while the refusal test gives that right up in a forked child and reports
 * through the exit status.
 */
#include "platform/threads/Thread.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/log/PlatformLog.h"

namespace {

TEST(Thread, JoinedBeforeItsOwnerIsGone) {
  std::promise<void> go;
  std::atomic<bool> finished{false};
  // The body blocks on this future, so the thread is certain to be unfinished when IsRunning and
  // the second Start are checked.
  auto released = go.get_future();
  {
    CThread t;
    ASSERT_TRUE(t.Start([&] {
      released.wait();
      finished = true;
    }));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start([] {}));  // still attached
    go.set_value();
  }  // the destructor waits for the body
  EXPECT_TRUE(finished);

  CThread t;
  // A refused empty body leaves the object free for the next Start.
  EXPECT_FALSE(t.Start(nullptr));
  ASSERT_TRUE(t.Start([] {}));
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.Start([] {}));  // may be started again once joined
}

TEST(Thread, LoweredPriorityAppliesToTheThreadAlone) {
  // Linux keeps a nice value for each thread, so passing a thread id reads that one thread and not
  // the whole process.
  int niceOutside = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  int niceInside = 99;
  CThread t;
  ASSERT_TRUE(t.Start([&] { niceInside = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); },
                      ThreadPriority::lowest));
  t.Join();
  EXPECT_EQ(niceInside, 10);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), niceOutside);
}

// Above normal, as a live ingest's acquisition runs, is ahead of every normal
// thread of the machine and behind the highest, as on Windows.
TEST(Thread, RaisedPrioritiesAreRealTimeInTheirOrder) {
  // Asked on a throwaway thread, so that the test's own thread keeps its scheduling when the
  // request succeeds.
  sched_param probe{};
  probe.sched_priority = sched_get_priority_min(SCHED_RR);
  CThread check;
  bool allowed = false;
  check.Start([&] { allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &probe) == 0; });
  check.Join();
  if (!allowed) GTEST_SKIP() << "this process may not ask for real-time scheduling";

  struct Seen {
    int policy = -1, priority = -1;
  };
  auto seen = [](ThreadPriority priority) {
    Seen s;
    CThread t;
    t.Start([&] {
      EXPECT_TRUE(SetCurrentThreadPriority(priority));
      sched_param sp{};
      pthread_getschedparam(pthread_self(), &s.policy, &sp);
      s.priority = sp.sched_priority;
    });
    t.Join();
    return s;
  };
  const Seen above = seen(ThreadPriority::aboveNormal), highest = seen(ThreadPriority::highest),
             critical = seen(ThreadPriority::timeCritical), normal = seen(ThreadPriority::normal);
  EXPECT_EQ(above.policy, SCHED_RR);
  EXPECT_EQ(highest.policy, SCHED_RR);
  EXPECT_EQ(critical.policy, SCHED_RR);
  EXPECT_EQ(normal.policy, SCHED_OTHER);
  EXPECT_LT(above.priority, highest.priority);
  EXPECT_LT(highest.priority, critical.priority);
}

// Runs in a child that has given up every right to raise a priority (root
// too: CAP_SYS_NICE leaves its effective set), so the refusal really happens.
TEST(Thread, RefusalIsLoggedOnce) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A limit of 0 puts the nice ceiling at 20 - 0 = 20, so no nice value can be lowered; a zero
    // RLIMIT_RTPRIO rules out the real-time policies.
    rlimit none{0, 0};
    setrlimit(RLIMIT_NICE, &none);
    setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) == 0) {
      caps[0].effective &= ~(1u << CAP_SYS_NICE);
      syscall(SYS_capset, &header, caps);
    }
    std::mutex m;
    std::vector<std::string> lines;
    SetPlatformLogSink([&](const std::string& line) {
      std::lock_guard lock(m);
      lines.push_back(line);
    });
    ResetThreadPriorityLogForTests();
    bool results[3] = {true, true, true};
    CThread t;
    t.Start([&] {
      // Going down to idle first makes the return to normal a raise, which can then be refused.
      SetCurrentThreadPriority(ThreadPriority::idle);
      results[0] = SetCurrentThreadPriority(ThreadPriority::normal);
      results[1] = SetCurrentThreadPriority(ThreadPriority::timeCritical);
      results[2] = SetCurrentThreadPriority(ThreadPriority::aboveNormal);
    });
    t.Join();
    SetPlatformLogSink(nullptr);
    bool allRefused = !results[0] && !results[1] && !results[2];
    bool oneLine = lines.size() == 1 && lines[0].find("refused") != std::string::npos;
    // Bit 0 marks a raise that went through and bit 1 a wrong log, so 3 means both.
    _exit((allRefused ? 0 : 1) | (oneLine ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a raise was not refused";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the refusals were not logged exactly once";
}

}  // namespace
