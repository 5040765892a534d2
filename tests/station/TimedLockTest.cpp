#include "station/TimedLock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The scheduling priority a thread of this process runs at now, boosts
// included (field 18 of its stat line: negative for a real-time one).
int EffectivePriorityOfThread(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 18 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

TEST(TimedLock, RecursiveForItsOwner) {
  CTimedCriticalSection cs;
  ASSERT_TRUE(cs.Lock(0));
  ASSERT_TRUE(cs.Lock(0));
  cs.Unlock();
  // Still held once: another thread cannot take it.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return cs.Lock(0); }).get());
  cs.Unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool ok = cs.Lock(0);
                if (ok) cs.Unlock();
                return ok;
              }).get());
}

TEST(TimedLock, ShortTimeOutFailsWhileHeldLongOneGetsItAfterRelease) {
  CTimedCriticalSection cs;
  std::promise<void> held, release;
  std::thread owner([&] {
    cs.Lock(0);
    held.set_value();
    release.get_future().wait();
    cs.Unlock();
  });
  held.get_future().wait();
  EXPECT_FALSE(cs.Lock(50));
  {
    CTimedLockGuard guard(cs, 0);
    EXPECT_FALSE(guard);
  }
  std::atomic<bool> waiting{false};
  auto waiter = std::async(std::launch::async, [&] {
    waiting = true;
    bool ok = cs.Lock(600000);  // far beyond any test run: only the release can end the wait
    if (ok) cs.Unlock();
    return ok;
  });
  while (!waiting) std::this_thread::yield();
  release.set_value();
  EXPECT_TRUE(waiter.get());
  owner.join();
  CTimedLockGuard guard(cs, 0);
  EXPECT_TRUE(guard.Locked());
}

// The real-time acquisition shares locks with the ordinary UI thread: a UI
// thread that holds one while the acquisition waits must run at the
// acquisition's priority, or any busy thread of the machine comes first.
TEST(TimedLock, AnOrdinaryHolderRunsAtThePriorityOfARealTimeWaiter) {
  CTimedCriticalSection cs;
  std::promise<pid_t> held;
  std::promise<void> release;
  std::thread holder([&] {
    cs.Lock(0);
    held.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    release.get_future().wait();
    cs.Unlock();
  });
  const pid_t holderTid = held.get_future().get();
  const int ordinary = EffectivePriorityOfThread(holderTid);
  std::promise<bool> realTime;
  std::thread waiter([&] {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_RR);
    const bool raised = pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0;
    realTime.set_value(raised);
    if (raised && cs.Lock(600000)) cs.Unlock();
  });
  const bool raised = realTime.get_future().get();
  int boosted = ordinary;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (raised && boosted >= 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    boosted = EffectivePriorityOfThread(holderTid);
  }
  release.set_value();
  holder.join();
  waiter.join();
  if (!raised) GTEST_SKIP() << "real-time priority not allowed here";
  EXPECT_GE(ordinary, 0);
  EXPECT_LT(boosted, 0) << "the holder kept its ordinary priority " << ordinary;
}

}  // namespace
