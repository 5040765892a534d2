/*
 * Tests CDiagnostics as an event log, as a set of ten registry settings and as the target of the
 * log and alarm sinks. The log tests replace the clock and the base folder, log a line, move the
 * clock to another day and read back the files that the next line leaves behind. Several also set
 * a file's modification time by hand. The settings tests keep the registry in a temporary folder
 * and reopen the store around each test. Local times depend on the zone in force, so the zone is
 * set before the times are computed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "station/Diagnostics.h"
#include "station/RegistryHelpers.h"
#include "tests/station/StationTestSupport.h"

namespace {

// Members are destroyed in reverse order, so m_log goes first, before the m_now that its clock
// reads and the folder it writes to. Keep it declared last.
class DiagnosticsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.SetLogEnabled(true);
    m_log.SetLogBaseFolder(m_dir.path());
    m_log.SetLogFileName("Halvane log.txt");
    // The clock looks at m_now on every call, so a test moves time by assigning to it, with no
    // need to set the clock again.
    m_log.SetClock([this] { return m_now.load(); });
  }
  // Path of the live log: " (today)" goes before the extension of the name given in SetUp, inside
  // the default folder "Log files".
  std::string Current() const { return m_dir / "Log files/Halvane log (today).txt"; }

  ScopedTimeZone m_tz{"UTC"};
  TempFolder m_dir;
  // Atomic because the thread test has four workers logging at once, and each call may read the
  // clock.
  std::atomic<std::int64_t> m_now{0};
  CDiagnostics m_log;
};

TEST_F(DiagnosticsLogTest, LogsOffTouchNothingAndOnWriteOneCrLfLinePerEvent) {
  m_log.SetLogEnabled(false);
  m_now = LocalTime(2026, 3, 5, 7, 8, 9);
  // With logging off the call still returns true: a line that is not wanted is no failure. A false
  // return is kept for lines that could not be written.
  EXPECT_TRUE(m_log.Log("[SCAN] nothing"));
  EXPECT_FALSE(Exists(m_dir / "Log files"));

  m_log.SetLogEnabled(true);
  EXPECT_TRUE(m_log.Log("+++++ Starting up +++++"));
  // 61 seconds carry into the minutes as well: 07:08:09 becomes 07:09:10.
  m_now = m_now + 61;
  EXPECT_TRUE(m_log.Log("[ACQU] Restarting buffers"));
  EXPECT_EQ(m_log.GetCurrentLogPath(), Current());
  EXPECT_EQ(ReadText(Current()),
            "05/03/2026 07:08:09 +++++ Starting up +++++\r\n"
            "05/03/2026 07:09:10 [ACQU] Restarting buffers\r\n");
}

TEST_F(DiagnosticsLogTest, AnEmptyBaseFolderStandsForTheCurrentFolder) {
  // The working directory belongs to the whole process, so the destructor puts it back however the
  // test ends. As a local it also runs before the fixture removes m_dir, which by then is no
  // longer the current folder.
  struct Cwd {
    std::filesystem::path old = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(old); }
  } cwd;
  std::filesystem::current_path(m_dir.path());
  m_log.SetLogBaseFolder("");
  m_now = LocalTime(2026, 3, 5, 7, 8, 9);
  EXPECT_TRUE(m_log.Log("here"));
  // The base folder is empty now, but the working directory is m_dir, so Current() still names the
  // file.
  EXPECT_TRUE(Exists(Current()));
}

TEST_F(DiagnosticsLogTest, UnwritableLogFolderFails) {
  // A plain file of that name keeps the folder from being made for any user, root included, which
  // removing write permission would not do.
  WriteText(m_dir / "Log files", "a file where the folder should be");
  m_now = LocalTime(2026, 3, 5, 7, 8, 9);
  EXPECT_FALSE(m_log.Log("lost"));
}

// The first event of a new local day moves the file into the archive under
// the date of its last write; each mode has its own folder.
TEST_F(DiagnosticsLogTest, FirstEventOfANewDayRotatesIntoTheArchiveOfEachMode) {
  struct Case {
    int type;
    const char* archived;  // relative to the base folder
  };
  const Case cases[] = {
      {1, "Log files/3 Wednesday/Halvane log (04-03-2026).txt"},
      {2, "Monthly/Day 04/Halvane log (04-03-2026).txt"},
      {3, "Yearly/03 March/Day 04/Halvane log (04-03-2026).txt"},
  };
  // One m_log serves all cases, so each sets both the base folder and the archive type again and
  // starts in an empty folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempFolder dir;
    m_log.SetLogBaseFolder(dir.path());
    m_log.SetLogArchiveType(c.type);
    const std::string current = dir / "Log files/Halvane log (today).txt";
    m_now = LocalTime(2026, 3, 4, 23, 50, 0);
    ASSERT_TRUE(m_log.Log("yesterday"));
    // Differs from the 23:50:00 of the logged line, so the check on Modified below shows that the
    // archived file keeps the time of its last write and not that of its text or of the roll-over.
    const std::int64_t lastWrite = LocalTime(2026, 3, 4, 23, 59, 30);
    ASSERT_TRUE(SetModified(current, lastWrite));
    m_now = LocalTime(2026, 3, 5, 0, 0, 5);
    ASSERT_TRUE(m_log.Log("today"));
    EXPECT_EQ(ReadText(dir / c.archived), "04/03/2026 23:50:00 yesterday\r\n");
    EXPECT_EQ(Modified(dir / c.archived), lastWrite);
    EXPECT_EQ(ReadText(current), "05/03/2026 00:00:05 today\r\n");
    // Later events of the same day stay in the new file.
    m_now = m_now + 3600;
    ASSERT_TRUE(m_log.Log("later"));
    EXPECT_EQ(ReadText(dir / c.archived), "04/03/2026 23:50:00 yesterday\r\n");
  }
}

// The day is the local one: in a zone with daylight saving an event at
// 23:30 UTC is already the next day, and the switch to summer time moves no
// date.
TEST_F(DiagnosticsLogTest, DayBoundaryIsLocalAlsoAcrossDaylightSaving) {
  // Replaces the fixture's UTC for this test and has to come before the first LocalTime.
  ScopedTimeZone cet(kZoneWithDaylightSaving);
  m_now = LocalTime(2026, 3, 28, 22, 0, 0);
  ASSERT_TRUE(m_log.Log("Saturday"));
  // The last second of Saturday in local time; one second more would date the file on the 29th.
  ASSERT_TRUE(SetModified(Current(), LocalTime(2026, 3, 28, 23, 59, 59)));
  m_now = CUtcTime::SecondsFromUtcDate(2026, 3, 28, 23, 30, 0);  // 00:30 local on the 29th
  ASSERT_TRUE(m_log.Log("Sunday"));
  // No archive type is set here, so this is the weekday mode, the default. The folder number
  // counts from Sunday as 0, which makes Saturday 6.
  EXPECT_EQ(ReadText(m_dir / "Log files/6 Saturday/Halvane log (28-03-2026).txt"), "28/03/2026 22:00:00 Saturday\r\n");
  m_now = CUtcTime::SecondsFromUtcDate(2026, 3, 29, 1, 30, 0);  // 03:30 summer time, same day
  ASSERT_TRUE(m_log.Log("after the switch"));
  // 01:30 UTC is written as 03:30, two hours ahead. With the winter offset of one hour it would
  // read 02:30.
  EXPECT_EQ(ReadText(Current()), "29/03/2026 00:30:00 Sunday\r\n29/03/2026 03:30:00 after the switch\r\n");
}

// A failed copy keeps yesterday's log in the log folder under its dated
// name (and says so); without an archive type it is kept there silently.
TEST_F(DiagnosticsLogTest, YesterdaysLogIsNeverLostWhenItCannotBeArchived) {
  struct Case {
    int type;
    bool blockArchive;
    bool notice;
  };
  // Type 2 has an archive folder that cannot be made. Type 0 has none, and 9, which is no known
  // mode, behaves the same as 0.
  for (const Case c : {Case{2, true, true}, Case{0, false, false}, Case{9, false, false}}) {
    SCOPED_TRACE(c.type);
    TempFolder dir;
    m_log.SetLogBaseFolder(dir.path());
    m_log.SetLogArchiveType(c.type);
    if (c.blockArchive) WriteText(dir / "Monthly", "a file where the archive folder should be");
    const std::string current = dir / "Log files/Halvane log (today).txt";
    m_now = LocalTime(2026, 3, 4, 12, 0, 0);
    ASSERT_TRUE(m_log.Log("keep me"));
    ASSERT_TRUE(SetModified(current, m_now));
    m_now = LocalTime(2026, 3, 5, 8, 0, 0);
    // Trouble with the archive does not fail the event: the new line is written and the call
    // returns true.
    ASSERT_TRUE(m_log.Log("new day"));
    const std::string dated = dir / "Log files/Halvane log (04-03-2026).txt";
    EXPECT_EQ(ReadText(dated), "04/03/2026 12:00:00 keep me\r\n");
    // The new log is searched and not compared whole, because in the first case it holds the
    // notice beside the event.
    const std::string today = ReadText(current);
    EXPECT_EQ(today.find("Could not archive the log file") != std::string::npos, c.notice) << today;
    EXPECT_NE(today.find("05/03/2026 08:00:00 new day\r\n"), std::string::npos);
  }
}

// The roll-over clears last week's archived log out of the weekday folder,
// and only that, and names it at the top of the new log.
TEST_F(DiagnosticsLogTest, TheRollOverDeletesOnlyLastWeeksArchivedLogAndSaysSo) {
  m_log.SetLogArchiveType(1);
  const std::string day = m_dir / "Log files/3 Wednesday";
  std::filesystem::create_directories(day);
  // Both files have the same age, 25 February being the Wednesday a week before 4 March, so only
  // the name can decide which one is deleted.
  for (const char* name : {"Halvane log (25-02-2026).txt", "operator notes.txt"}) {
    WriteText(day + "/" + name, "last week");
    ASSERT_TRUE(SetModified(day + "/" + name, LocalTime(2026, 2, 25, 12, 0, 0)));
  }
  m_now = LocalTime(2026, 3, 4, 23, 50, 0);
  ASSERT_TRUE(m_log.Log("yesterday"));
  m_now = LocalTime(2026, 3, 5, 0, 0, 5);
  ASSERT_TRUE(m_log.Log("today"));
  EXPECT_FALSE(Exists(day + "/Halvane log (25-02-2026).txt"));
  EXPECT_EQ(ReadText(day + "/operator notes.txt"), "last week");
  EXPECT_EQ(ReadText(day + "/Halvane log (04-03-2026).txt"), "04/03/2026 23:50:00 yesterday\r\n");
  // Comparing the whole text fixes the order too: the notice comes before the event that caused
  // the roll-over, and both carry that event's time.
  EXPECT_EQ(ReadText(Current()),
            "05/03/2026 00:00:05 Deleted old archived log file " + day + "/Halvane log (25-02-2026).txt\r\n"
            "05/03/2026 00:00:05 today\r\n");
}

// A clock stepped back across local midnight (00:02 back to 23:59:30 in New
// York) rolls the log over to no date twice: every line is kept once, in
// the dated copy of its day or in today's log, with an archive and without.
TEST_F(DiagnosticsLogTest, AClockSteppedBackAcrossMidnightLosesNoLine) {
  // For a zone it cannot find the C library may quietly use UTC, and the test would then no longer
  // run in the zone it is about.
  ASSERT_TRUE(Exists("/usr/share/zoneinfo/America/New_York")) << "tzdata is not installed";
  ScopedTimeZone zone("America/New_York");
  // Events 1 and 2 fall on the 4th, 3 and 4 on the 5th, 5 and 6 on the 4th again, 7 and 8 on the
  // 5th again and 9 on the 6th. The day changes four times, and two dated names come up twice.
  const std::int64_t events[] = {
      LocalTime(2024, 11, 4, 23, 58, 0), LocalTime(2024, 11, 4, 23, 59, 0), LocalTime(2024, 11, 5, 0, 1, 0),
      LocalTime(2024, 11, 5, 0, 2, 0),   LocalTime(2024, 11, 4, 23, 59, 30), LocalTime(2024, 11, 4, 23, 59, 45),
      LocalTime(2024, 11, 5, 0, 0, 10),  LocalTime(2024, 11, 5, 0, 5, 0),   LocalTime(2024, 11, 6, 9, 0, 0)};
  for (const int type : {1, 0}) {
    SCOPED_TRACE(type);
    TempFolder dir;
    m_log.SetLogBaseFolder(dir.path());
    m_log.SetLogArchiveType(type);
    int n = 0;
    for (const std::int64_t when : events) {
      m_now = when;
      ASSERT_TRUE(m_log.Log("event " + std::to_string(++n)));
    }
    std::string all;
    // Joins every file below the base folder, since a line may be in today's log, in a dated copy
    // or in the archive. The iterator promises no order, so lines are counted and their sequence
    // is not checked.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) all += ReadText(e.path().string());
    for (int i = 1; i <= n; ++i) {
      // The line end is part of the search text, so that event 1 could not match an event 10 if
      // the list grew.
      const std::string line = " event " + std::to_string(i) + "\r\n";
      std::size_t count = 0;
      for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++count;
      EXPECT_EQ(count, 1u) << line;
    }
  }
}

// The workers ignore what Log returns; the file is the evidence. A torn line fails the checks on
// its start and end, a lost one the count, and a repeated one the size of the set.
TEST_F(DiagnosticsLogTest, FourThreadsLoggingAtOnceLoseAndInterleaveNothing) {
  m_now = LocalTime(2026, 3, 5, 7, 8, 9);
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) m_log.Log("[T" + std::to_string(t) + "] line " + std::to_string(i) + " end");
    });
  for (auto& th : threads) th.join();
  // getline splits at the line feed only, so each line read still ends in its carriage return.
  std::istringstream in(ReadText(Current()));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // The stamp takes 20 characters: 10 for the date, 8 for the time and a space after each.
    ASSERT_EQ(line.substr(0, 20), "05/03/2026 07:08:09 ");
    ASSERT_EQ(line.back(), '\r');
    ASSERT_EQ(line.substr(line.size() - 5), " end\r");
    seen.insert(line);
  }
  EXPECT_EQ(count, kThreads * kLines);
  // Thread and line number make all 4 * 300 = 1200 texts different, so a smaller set means that
  // some line was written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// m_env takes its value from m_dir, so the folder must be declared first. Both exist before SetUp
// runs, so the store is reopened with XDG_CONFIG_HOME already pointing at the temporary folder.
class DiagnosticsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
  const std::string m_key = "Software\\Brenlow\\GVAR\\Diagnostics";
};

TEST_F(DiagnosticsSettingsTest, LoadWritesDefaultsBackAndSaveRoundTripsAllTen) {
  CDiagnostics d;
  // The key does not exist yet. Load still succeeds, takes the defaults and stores them, which the
  // loop over the value names confirms.
  ASSERT_TRUE(d.Load(HKEY_CURRENT_USER, m_key));
  EXPECT_FALSE(d.IsLogEnabled());
  EXPECT_EQ(d.GetLogFileName(), "Event log.txt");
  EXPECT_EQ(d.GetLogArchiveType(), 1);
  EXPECT_EQ(d.GetLogFolderName(), "Log files");
  EXPECT_FALSE(d.IsAlarmEnabled());
  EXPECT_EQ(d.GetSubject(), "Brenlow software alarm");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key), 0);
  for (const char* name : {"Create log file", "Log file path", "Log file archive type", "Log file archive folder",
                           "Log file name", "E-mail fault notifications", "E-mail to", "E-mail from",
                           "E-mail subject", "E-mail SMTP host"})
    EXPECT_TRUE(RegistryValueExists(key, name)) << name;
  RegCloseKey(key);

  d.SetLogEnabled(true);
  d.SetLogBaseFolder("/var/station");
  d.SetLogFileName("Halvane log.txt");
  d.SetLogArchiveType(3);
  d.SetLogFolderName("Logs");
  d.SetAlarmEnabled(true);
  d.SetRecipients("a@example.org, Ops <ops@example.org>");
  d.SetSender("Station <gvar@example.org>");
  d.SetSubject("Brenlow Halvane alarm");
  d.SetSmtpHost("mail.example.org");
  ASSERT_TRUE(d.Save(HKEY_CURRENT_USER, m_key));

  // A second object, so that the values can only have come from the registry.
  CDiagnostics e;
  ASSERT_TRUE(e.Load(HKEY_CURRENT_USER, m_key));
  EXPECT_TRUE(e.IsLogEnabled());
  EXPECT_EQ(e.GetLogBaseFolder(), "/var/station");
  EXPECT_EQ(e.GetLogFileName(), "Halvane log.txt");
  EXPECT_EQ(e.GetLogArchiveType(), 3);
  EXPECT_EQ(e.GetLogFolderName(), "Logs");
  EXPECT_TRUE(e.IsAlarmEnabled());
  EXPECT_EQ(e.GetRecipients(), "a@example.org, Ops <ops@example.org>");
  EXPECT_EQ(e.GetSender(), "Station <gvar@example.org>");
  EXPECT_EQ(e.GetSubject(), "Brenlow Halvane alarm");
  EXPECT_EQ(e.GetSmtpHost(), "mail.example.org");

  // Stored flags other than 0 and 1 still read as on.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key), 0);
  RegistryWriteDword(key, "Create log file", 7);
  RegCloseKey(key);
  ASSERT_TRUE(e.Load(HKEY_CURRENT_USER, m_key));
  EXPECT_TRUE(e.IsLogEnabled());
}

TEST_F(DiagnosticsSettingsTest, AssignmentCopiesTheTenSettings) {
  CDiagnostics a;
  a.SetLogEnabled(true);
  a.SetLogBaseFolder("/base");
  a.SetLogFileName("x.txt");
  a.SetLogArchiveType(2);
  a.SetLogFolderName("L");
  a.SetAlarmEnabled(true);
  a.SetRecipients("r@x");
  a.SetSender("s@x");
  a.SetSubject("subj");
  a.SetSmtpHost("h");
  CDiagnostics b;
  b = a;
  const CDiagnostics c(a);
  // The cast gives both pointers the same type, which the braced list needs: b is not const and c
  // is. One loop thus checks assignment and copy construction alike.
  for (const CDiagnostics* d : {static_cast<const CDiagnostics*>(&b), &c}) {
    EXPECT_TRUE(d->IsLogEnabled());
    EXPECT_EQ(d->GetLogBaseFolder(), "/base");
    EXPECT_EQ(d->GetLogFileName(), "x.txt");
    EXPECT_EQ(d->GetLogArchiveType(), 2);
    EXPECT_EQ(d->GetLogFolderName(), "L");
    EXPECT_TRUE(d->IsAlarmEnabled());
    EXPECT_EQ(d->GetRecipients(), "r@x");
    EXPECT_EQ(d->GetSender(), "s@x");
    EXPECT_EQ(d->GetSubject(), "subj");
    EXPECT_EQ(d->GetSmtpHost(), "h");
  }
}

TEST(DiagnosticsSinks, SinksWriteThroughTheEventLog) {
  ScopedTimeZone tz("UTC");
  TempFolder dir;
  CDiagnostics d;
  d.SetLogEnabled(true);
  d.SetLogBaseFolder(dir.path());
  d.SetLogFileName("Halvane log.txt");
  // A fixed 2 January, which the log writes as 02/01: the day comes before the month.
  d.SetClock([] { return CUtcTime::SecondsFromUtcDate(2026, 1, 2, 3, 4, 5); });
  std::function<void(const std::string&)> log = MakeLogSink(d), alarm = MakeAlarmSink(d);
  log("[ACQU] Restarting buffers");
  alarm("Error: Insufficient disk space.");  // alarms are off: nothing to mail, nothing logged
  EXPECT_EQ(ReadText(dir / "Log files/Halvane log (today).txt"), "02/01/2026 03:04:05 [ACQU] Restarting buffers\r\n");
  EXPECT_EQ(d.PendingAlarms(), 0u);
}

}  // namespace
