// The platform's end-of-session notices: the real program, running under
// Xvfb, gets SIGTERM, SIGINT or SIGHUP and ends as its Exit does, without
// the question and also while locked. What it leaves is read afterwards: the
// registry, the event log and the level 0 folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "app/AppStrings.h"
#include "app/UserLock.h"
#include "platform/files/TempFiles.h"
#include "tests/app/AppTestSupport.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EndOfSession : public StationTest {
 public:
  // Starts the program under xvfb-run in the test's own folders; false
  // when it did not come up.
  bool Launch() {
    const std::string program = std::string(HALVANE_BINARY_DIR) + "/app/halvane";
    const std::string suppressions = std::string(HALVANE_FIXTURES) + "/app/x-server-leaks.supp";
    m_pidFile = m_root.path() + "/halvane.pid";
    const std::string command = "exec xvfb-run -a env QT_QPA_PLATFORM=xcb LSAN_OPTIONS=suppressions='" +
                                suppressions + "' sh -c 'echo $$ > \"" + m_pidFile + "\"; exec \"" + program +
                                "\"' > '" + m_root.path() + "/halvane.out' 2>&1";
    m_runner = fork();
    if (m_runner == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (m_runner < 0) return false;
    // The start-up line follows the signal handlers' installation.
    return WaitUntil([&] { return ProgramPid() > 0 && LogText().find("+++++ Starting up +++++") != std::string::npos; },
                     120);
  }
  pid_t ProgramPid() {
    std::ifstream in(m_pidFile);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::string LogText() {
    return ReadWhole(m_root.path() + "/data/Brenlow/GVAR/Log files/Halvane log (today).txt");
  }
  // The runner's exit status; -1 when it did not end in time.
  int WaitForEnd() {
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
      if (waitpid(m_runner, &status, WNOHANG) == m_runner) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      usleep(100000);
    }
    kill(m_runner, SIGKILL);
    waitpid(m_runner, &status, 0);
    return -1;
  }

  pid_t m_runner = -1;
  std::string m_pidFile;
};

TEST_F(EndOfSession, SignalsEndTheRunningProgramAsExitDoesAlsoWhenLocked) {
  const std::string program = std::string(HALVANE_BINARY_DIR) + "/app/halvane";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  struct Case {
    int signal;
    bool locked;
  } cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    std::filesystem::remove_all(m_root.path() + "/config");
    std::filesystem::remove_all(m_root.path() + "/data");
    RegistryReopenStore();
    HKEY diagnostics = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kDiagnosticsKey, &diagnostics, nullptr, true), ERROR_SUCCESS);
    RegistryWriteDword(diagnostics, "Create log file", 1);
    RegCloseKey(diagnostics);
    LOCK_RECORD lock{c.locked, "station"};
    ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kStationKey, &lock));
    const std::string level0 = m_home + "/Brenlow/Data/GVAR";
    std::filesystem::create_directories(level0);
    // A frame's start that a crash left, and another program's file.
    const std::string frame = TempFileName("GVS", 0x1EF7);
    std::fclose(std::fopen((level0 + "/" + frame).c_str(), "wb"));
    std::fclose(std::fopen((level0 + "/notes.tmp").c_str(), "wb"));

    ASSERT_TRUE(Launch()) << ReadWhole(m_root.path() + "/halvane.out");
    ASSERT_EQ(kill(ProgramPid(), c.signal), 0);
    EXPECT_EQ(WaitForEnd(), 0) << ReadWhole(m_root.path() + "/halvane.out");

    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("[MAIN] End of session (") + strsignal(c.signal) + "): exiting"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("----- Shut down successfully -----"), std::string::npos) << log;
    // The start saw to the earlier run's file; nothing swept another program's.
    EXPECT_NE(log.find("[MACR] Deleted L0 temp file " + level0 + "/" + frame +
                       " left by an earlier run - less than 5MB in size"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(level0 + "/" + frame));
    EXPECT_TRUE(std::filesystem::exists(level0 + "/notes.tmp"));
    // The settings were saved (the default overlay set is written only then),
    // into registry.db itself: a copy of the file alone holds them.
    EXPECT_EQ(StoredValueInStoreFileAlone("Software\\Brenlow\\GVAR\\Default overlays\\Overlays", "Count"),
              "02000000");
    RegistryReopenStore();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Default overlays\\Overlays", &key),
              ERROR_SUCCESS);
    DWORD count = 0;
    RegistryReadDword(key, "Count", &count, 0);
    RegCloseKey(key);
    EXPECT_EQ(count, 2u);
    LOCK_RECORD stored;
    ASSERT_TRUE(ReadLockState(HKEY_CURRENT_USER, kStationKey, &stored));
    EXPECT_EQ(stored.locked, c.locked);
  }
}

}  // namespace
