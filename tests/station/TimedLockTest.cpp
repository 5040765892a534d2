#include "station/TimedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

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

}  // namespace
