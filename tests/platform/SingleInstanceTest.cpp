/*
 * Checks that a named lock admits one holder at a time, within a process and across a fork, and
 * that its file lies in the runtime folder or, when that variable is empty, under the data folder.
 * Each test points the environment at its own temporary folder before the first Acquire.
 */
#include "platform/process/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/TempFolder.h"

namespace {

// Gives 0 if the child got the lock, 1 if it was refused, -1 if it did not exit normally.
int childTries(const char* name) {
  pid_t pid = fork();
  if (pid == 0) {
    CSingleInstanceLock lock;
    bool ok = lock.Acquire(name);
    _exit(ok ? 0 : 1);  // exits without Release: the system drops the lock
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, OneHolderAtATime) {
  TempFolder dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  {
    CSingleInstanceLock a, b;
    ASSERT_TRUE(a.Acquire("GVAR"));
    EXPECT_EQ(a.LockPath(), dir / "GVAR.lock");
    EXPECT_FALSE(b.Acquire("GVAR"));
    EXPECT_EQ(childTries("GVAR"), 1);
    a.Release();
    EXPECT_TRUE(b.Acquire("GVAR"));
  }
  // A holder that died released it.
  EXPECT_EQ(childTries("GVAR"), 0);
  CSingleInstanceLock c;
  EXPECT_TRUE(c.Acquire("GVAR"));
}

TEST(SingleInstance, FallsBackToTheApplicationDataFolder) {
  TempFolder dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  ScopedEnv data("XDG_DATA_HOME", dir.path());
  CSingleInstanceLock a;
  ASSERT_TRUE(a.Acquire("GVAR"));
  EXPECT_EQ(a.LockPath(), dir / "Brenlow/GVAR/GVAR.lock");
  CSingleInstanceLock bad;
  EXPECT_FALSE(bad.Acquire("../x"));
}

}  // namespace
