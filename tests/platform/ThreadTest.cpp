#include "platform/threads/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
  EXPECT_FALSE(t.Start(nullptr));
  ASSERT_TRUE(t.Start([] {}));
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.Start([] {}));  // may be started again once joined
}

TEST(Thread, LoweredPriorityAppliesToTheThreadAlone) {
  int niceOutside = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  int niceInside = 99;
  CThread t;
  ASSERT_TRUE(t.Start([&] { niceInside = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); },
                      ThreadPriority::lowest));
  t.Join();
  EXPECT_EQ(niceInside, 10);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), niceOutside);
}

TEST(Thread, RefusalIsLoggedOnce) {
  std::mutex m;
  std::vector<std::string> lines;
  SetPlatformLogSink([&](const std::string& line) {
    std::lock_guard lock(m);
    lines.push_back(line);
  });
  ResetThreadPriorityLogForTests();
  bool results[3] = {};
  CThread t;
  // Lowered first, so that going back up needs a privilege an ordinary user lacks.
  ASSERT_TRUE(t.Start([&] {
    SetCurrentThreadPriority(ThreadPriority::idle);
    results[0] = SetCurrentThreadPriority(ThreadPriority::normal);
    results[1] = SetCurrentThreadPriority(ThreadPriority::timeCritical);
    results[2] = SetCurrentThreadPriority(ThreadPriority::aboveNormal);
  }));
  t.Join();
  SetPlatformLogSink(nullptr);
  bool anyRefused = !results[0] || !results[1] || !results[2];
  EXPECT_EQ(lines.size(), anyRefused ? 1u : 0u);
  if (!lines.empty()) {
    EXPECT_NE(lines[0].find("refused"), std::string::npos);
  }
}

}  // namespace
