/*
 * Checks that PumpMessages passes only positive counts to the installed hook, and only from the
 * test's own thread, not from a worker.
 */
#include "station/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace {

TEST(MessagePump, DispatchesOnlyOnTheUiThreadWithAHook) {
  int pending = 12, calls = 0;
  PumpMessages(5);  // no hook: nothing happens
  SetMessagePumpHook([&](int maxCount) {
    ++calls;
    int n = std::min(maxCount, pending);
    pending -= n;
    return n;
  });
  PumpMessages(0);
  EXPECT_EQ(calls, 0);
  PumpMessages(-1);
  EXPECT_EQ(calls, 0);
  PumpMessages(5);
  EXPECT_EQ(pending, 7);
  std::async(std::launch::async, [] { PumpMessages(5); }).get();  // a worker thread
  EXPECT_EQ(pending, 7);
  PumpMessages(100);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(calls, 2);
  // The hook refers to pending and calls, which are locals, so it must be removed before the test
  // returns.
  SetMessagePumpHook(nullptr);
  PumpMessages(5);
  EXPECT_EQ(calls, 2);
}

}  // namespace
