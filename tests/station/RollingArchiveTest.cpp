#include "station/RollingArchive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/files/TempFiles.h"
#include "tests/station/StationTestSupport.h"
#include "tests/support/FullDisk.h"
#include "tests/support/ImmutableFile.h"

namespace {

namespace fs = std::filesystem;

// West and east of UTC, with and without daylight saving.
constexpr const char* kArchiveZones[] = {"America/New_York", "Australia/Sydney", "Pacific/Auckland", "Europe/London",
                                         "UTC"};

// Wednesday 4 March 2026, 14:05:30 UTC.
const std::int64_t kWednesday = CUtcTime::SecondsFromUtcDate(2026, 3, 4, 14, 5, 30);

// The pattern of a name is the name with the suffix's format in it (its own
// '%' doubled), which the cleaning reads.
TEST(RollingArchive, ArchiveNamesCarryTheFormattedSuffixBeforeTheExtension) {
  ScopedTimeZone tz("UTC");
  CRollingArchive a;
  const CUtcTime t(kWednesday);
  struct Case {
    const char* suffix;  // nullptr: the default
    const char* name;
    const char* expected;
    const char* pattern;
  };
  const Case cases[] = {
      {nullptr, "GV_13_x.gl0", "GV_13_x [14-05].gl0", "GV_13_x [%H-%M].gl0"},
      {nullptr, "noext", "noext [14-05]", "noext [%H-%M]"},
      {nullptr, "a.b.c", "a.b [14-05].c", "a.b [%H-%M].c"},
      {nullptr, "dir.d/plain", "dir.d/plain [14-05]", "dir.d/plain [%H-%M]"},
      {" (today)", "Halvane log.txt", "Halvane log (today).txt", "Halvane log (today).txt"},
      {" (%d-%m-%Y)", "Halvane log.txt", "Halvane log (04-03-2026).txt", "Halvane log (%d-%m-%Y).txt"},
      {" %Od%H%% ", "x.txt", "x 0414% .txt", "x %Od%H%% .txt"},
      {"", "x.txt", "x.txt", "x.txt"},
      {" [%H-%M]", "50%.gl0", "50% [14-05].gl0", "50%% [%H-%M].gl0"},
  };
  for (const Case& c : cases) {
    if (c.suffix) a.SetSuffixFormat(c.suffix);
    EXPECT_EQ(a.GetArchiveFileName(c.name, t, true), c.expected);
    EXPECT_EQ(a.GetArchiveNamePattern(c.name), c.pattern);
  }
}

// English weekday and month names whatever the locale; local or UTC by the
// flag.
TEST(RollingArchive, PeriodFoldersOfEachModeInLocalTimeOrUtc) {
  ScopedTimeZone tz("UTC-10");  // local = UTC + 10 h: 00:05 on Thursday
  ScopedGermanLocale german;  // the names must not follow it
  if (german.Active()) {
    char probe[64];
    std::tm sunday{};
    std::strftime(probe, sizeof probe, "%A", &sunday);
    EXPECT_STREQ(probe, "Sonntag");
  }
  CRollingArchive a;
  a.SetRootFolder("/r");
  const CUtcTime t(CUtcTime::SecondsFromUtcDate(2026, 3, 4, 14, 5, 30));
  struct Case {
    int mode;
    bool local;
    const char* folder;
  };
  const Case cases[] = {
      {0, true, "/r"},
      {1, false, "/r/Weekly/3 Wednesday"},
      {1, true, "/r/Weekly/4 Thursday"},
      {2, false, "/r/Monthly/Day 04"},
      {2, true, "/r/Monthly/Day 05"},
      {3, false, "/r/Yearly/03 March/Day 04"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(a.SetMode(c.mode));
    EXPECT_EQ(a.GetPeriodFolder(t, c.local), c.folder) << c.mode << c.local;
  }
  EXPECT_FALSE(a.SetMode(4));
  EXPECT_EQ(a.GetMode(), 3);
  a.SetWeeklyFolder("Log files");
  a.SetMode(1);
  EXPECT_EQ(a.GetPeriodFolder(t, false), "/r/Log files/3 Wednesday");
}

class RollingArchiveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(m_dir / "src.gl0", "level 0 bytes");
    m_archive.SetRootFolder(m_dir / "archive");
    m_archive.SetBaseFolder(m_dir.path());
  }
  ScopedTimeZone m_tz{kZoneWithDaylightSaving};
  TempFolder m_dir;
  CRollingArchive m_archive;
};

TEST_F(RollingArchiveFilesTest, ModeZeroCopiesNothing) {
  EXPECT_TRUE(m_archive.ArchiveFile("src.gl0", "", "x.gl0", CUtcTime(kWednesday), true, nullptr, nullptr));
  EXPECT_FALSE(Exists(m_dir / "archive"));
}

TEST_F(RollingArchiveFilesTest, CopiesAreDatedAndSameDayCopiesLiveSideBySide) {
  ASSERT_TRUE(m_archive.SetMode(CRollingArchive::weekly));
  std::string folder, name;
  // A UTC time: folder and suffix in UTC, the file time showing the UTC clock
  // reading on the local clock (CET in winter: one hour earlier).
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "Quicklooks", "GV.gl0", CUtcTime(kWednesday), false, &folder, &name));
  EXPECT_EQ(folder, m_dir / "archive/Weekly/3 Wednesday/Quicklooks/");
  EXPECT_EQ(name, "GV [14-05].gl0");
  EXPECT_EQ(ReadText(folder + name), "level 0 bytes");
  EXPECT_EQ(Modified(folder + name), kWednesday - 3600);
  EXPECT_EQ(m_archive.GetCurrentPeriodFolder(), m_dir / "archive/Weekly/3 Wednesday");

  // Later the same day: a second name beside it; the same name is replaced.
  WriteText(m_dir / "src.gl0", "newer bytes");
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "Quicklooks", "GV.gl0", CUtcTime(kWednesday + 3600), false, &folder,
                                    &name));
  ASSERT_TRUE(m_archive.ArchiveFile(m_dir / "src.gl0", "Quicklooks", "GV.gl0", CUtcTime(kWednesday + 3600), false,
                                    &folder, &name));
  EXPECT_EQ(ReadText(folder + "GV [14-05].gl0"), "level 0 bytes");
  EXPECT_EQ(ReadText(folder + "GV [15-05].gl0"), "newer bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  EXPECT_FALSE(m_archive.ArchiveFile("missing.gl0", "", "GV.gl0", CUtcTime(kWednesday), false, nullptr, nullptr));
}

// A week later the weekday folder is cleared first of the archive's own
// files: copies of the target name, the names the caller archives and their
// temporaries. Files of the same day stay, and so does whatever else lies
// there; folders that the copy does not go to are not entered, links not
// followed. Near midnight the UTC day decides for a UTC time in every folder
// alike. Each deletion is reported.
TEST_F(RollingArchiveFilesTest, TheFirstCopyOnAWeekdayClearsOnlyTheArchivesOwnFilesOfLastWeek) {
  ASSERT_TRUE(m_archive.SetMode(CRollingArchive::weekly));
  m_archive.SetArchivedNames(m_archive.GetArchiveNamePatterns("GV_*", {"gl0", "qvd", "hmi"}));
  const std::string day = m_dir / "archive/Weekly/3 Wednesday";
  const std::int64_t lastWeek = ArchiveFileTime(CUtcTime(kWednesday - 7 * 86400), false);
  // Copied earlier today at 22:30 UTC (23:30 local).
  const std::int64_t early = ArchiveFileTime(CUtcTime(CUtcTime::SecondsFromUtcDate(2026, 3, 4, 22, 30, 0)), false);
  struct File {
    const char* name;
    std::int64_t modified;
    bool deleted;
  };
  const File files[] = {
      {"GV [14-05].gl0", lastWeek, true},
      {"GV_13_a [09-00].gl0", lastWeek, true},
      {"GV_13_a (2) [09-00].hmi", lastWeek, true},
      {"GV_13_a [09-00].gl0.4F2A1.tmp", lastWeek, true},
      {"GV_13_b [22-30].gl0", early, false},
      {"GV_13_a.gl0", lastWeek, false},
      {"GV_13_a [09-00].txt", lastWeek, false},
      {"operator notes.txt", lastWeek, false},
      {"Other program/GV_13_c [09-00].gl0", lastWeek, false},
      {"Quicklooks/GV_13_d [09-00].qvd", lastWeek, true},
      {"Quicklooks/notes.txt", lastWeek, false},
  };
  fs::create_directories(day + "/Other program");
  fs::create_directories(day + "/Quicklooks");
  for (const File& f : files) {
    WriteText(day + "/" + f.name, "x");
    ASSERT_TRUE(SetModified(day + "/" + f.name, f.modified)) << f.name;
  }
  // A link and a folder named as copies.
  WriteText(m_dir / "outside.gl0", "not the archive's");
  fs::create_symlink(m_dir / "outside.gl0", day + "/GV_13_e [09-00].gl0");
  const struct timespec old[2] = {{static_cast<time_t>(lastWeek), 0}, {static_cast<time_t>(lastWeek), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (day + "/GV_13_e [09-00].gl0").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  fs::create_directories(day + "/GV_13_f [09-00].gl0");
  SetModified(day + "/GV_13_f [09-00].gl0", lastWeek);

  // Now 23:30 UTC, already Thursday 00:30 local; the copy goes to the period
  // folder and then into a subfolder of it.
  const CUtcTime late(CUtcTime::SecondsFromUtcDate(2026, 3, 4, 23, 30, 0));
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", late, false, nullptr, nullptr));
  EXPECT_TRUE(Exists(day + "/Quicklooks/GV_13_d [09-00].qvd"));
  std::vector<std::string> deleted = m_archive.GetCleaning().deletedPaths;
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "Quicklooks", "GV.gl0", late, false, nullptr, nullptr));
  for (const std::string& path : m_archive.GetCleaning().deletedPaths) deleted.push_back(path);
  EXPECT_TRUE(m_archive.GetCleaning().failedPaths.empty());

  std::vector<std::string> expected;
  for (const File& f : files) {
    EXPECT_EQ(Exists(day + "/" + f.name), !f.deleted) << f.name;
    if (f.deleted) expected.push_back(day + "/" + f.name);
  }
  std::sort(deleted.begin(), deleted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
  EXPECT_TRUE(Exists(day + "/GV_13_e [09-00].gl0"));
  EXPECT_EQ(ReadText(m_dir / "outside.gl0"), "not the archive's");
  EXPECT_TRUE(fs::is_directory(day + "/GV_13_f [09-00].gl0"));
  EXPECT_TRUE(Exists(day + "/GV [23-30].gl0"));
  EXPECT_TRUE(Exists(day + "/Quicklooks/GV [23-30].gl0"));
  EXPECT_EQ(m_archive.GetCleaning().LogLines("old archive file"),
            std::vector<std::string>{"Deleted old archive file " + day + "/Quicklooks/GV_13_d [09-00].qvd"});
}

// Cleaning takes only names the archive gives, in its own case: a time
// suffix of a real hour and minute (or date, for the event log's copies), an
// extension it copies, and temporary files and backups in the form its own
// copies and saves make them (or earlier builds made them). Names that only
// look like them stay.
TEST_F(RollingArchiveFilesTest, CleaningTakesOnlyTheNamesTheArchiveGivesAndNoLookAlikes) {
  struct Case {
    const char* suffix;  // nullptr: the default
    const char* target;
    bool local;
    std::vector<std::pair<const char*, bool>> files;  // name, deleted
  };
  // The names this build's copies and saves give (earlier builds gave them
  // without the mark); a name that only looks marked is none.
  const std::string kMarkedTemporary = TempFileName("GV_13_x [23-40].gl0.", 0x4F2A1),
                    kMarkedBackup = TempFileName("GV_13_x [23-40].hsd.", 7, ".old.tmp");
  const Case cases[] = {
      // The main window's archive: level 0 copies and quicklook documents.
      {nullptr,
       "GV.gl0",
       false,
       {{"GV_budget [2024-final].qvd", false},
        {"GV_13 station log [final-v2].inf", false},
        {"gv_13_lower [23-40].gl0", false},
        {"GV_13_x [23-40].gl0.backup.tmp", false},
        {"GV_13_x [24-00].gl0", false},
        {"GV_13_x [23-60].gl0", false},
        {"GV_13_x [7-05].gl0", false},
        {"GV_13_x [23-40].GL0", false},
        {"GV_13_x [23-40].txt", false},
        {"GV_13_x [23-40]x.gl0", false},
        {"GV_13_x [23-40].gl0.4f2a1.tmp", false},
        {"GV_13_x [23-40].gl0.123456789.tmp", false},
        {"GV_13_x [23-40].gl0.1234.old.tmp", false},
        {"GV_13_x [23-40].gl0.tmp", false},
        {"GV_13_x [00-00].gl0", true},
        {"GV_13_x [23-59].qvd", true},
        {"GV_13_f020 (2) [09-15].enh", true},
        {"GV_13_x [23-40].gl0.1A2B3C4D.tmp", true},
        {"GV_13_x [23-40].qvd.F.tmp", true},
        {"GV_13_x [23-40].hsd.0123ABCD.old.tmp", true},
        {"GV_13_x [23-40].gl0.hv0000000100000000.tmp", false},
        {kMarkedTemporary.c_str(), true},
        {kMarkedBackup.c_str(), true}}},
      // The event log's copies carry a date.
      {" (%d-%m-%Y)",
       "Halvane log.txt",
       true,
       {{"Halvane log (25-02-2026).txt", true},
        {"Halvane log (32-02-2026).txt", false},
        {"Halvane log (25-13-2026).txt", false},
        {"Halvane log (old copy).txt", false},
        {"halvane log (25-02-2026).txt", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CRollingArchive archive;
    ASSERT_TRUE(archive.SetMode(CRollingArchive::weekly));
    archive.SetRootFolder(m_dir / "archive");
    archive.SetBaseFolder(m_dir.path());
    if (c.suffix) archive.SetSuffixFormat(c.suffix);
    else
      archive.SetArchivedNames(
          archive.GetArchiveNamePatterns("GV_*", {"qvd", "hmi", "hsi", "hmd", "hsd", "inf", "nmf", "enh", "gl0"}));
    const std::string day = m_dir / "archive/Weekly/3 Wednesday";
    fs::create_directories(day);
    const std::int64_t lastWeek = ArchiveFileTime(CUtcTime(kWednesday - 7 * 86400), c.local);
    for (const auto& [name, deleted] : c.files) {
      WriteText(day + "/" + name, "x");
      ASSERT_TRUE(SetModified(day + "/" + name, lastWeek)) << name;
    }
    ASSERT_TRUE(archive.ArchiveFile("src.gl0", "", c.target, CUtcTime(kWednesday), c.local, nullptr, nullptr));
    for (const auto& [name, deleted] : c.files) EXPECT_EQ(Exists(day + "/" + name), !deleted) << name;
  }
}

// An archive file that cannot be deleted is reported with the reason, and
// the copy, under a name of its own, is still made.
TEST_F(RollingArchiveFilesTest, AFileThatCannotBeDeletedIsReportedAndDoesNotStopTheCopy) {
  ASSERT_TRUE(m_archive.SetMode(CRollingArchive::weekly));
  const std::string day = m_dir / "archive/Weekly/3 Wednesday";
  fs::create_directories(day);
  const std::string stuck = day + "/GV [10-00].gl0";
  WriteText(stuck, "x");
  SetModified(stuck, ArchiveFileTime(CUtcTime(kWednesday - 7 * 86400), false));
  ImmutableFile immutable(stuck);
  if (!immutable.Active()) GTEST_SKIP() << "no file here can be made undeletable";
  std::string folder, name;
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", CUtcTime(kWednesday), false, &folder, &name));
  EXPECT_EQ(ReadText(folder + name), "level 0 bytes");
  EXPECT_TRUE(m_archive.GetCleaning().deletedPaths.empty());
  EXPECT_EQ(m_archive.GetCleaning().LogLines("old archive file"),
            std::vector<std::string>{"Could not delete old archive file " + stuck + ": " + std::strerror(EPERM)});
}

// A step that fails says which and why; no folder or name is reported, and
// nothing is written elsewhere, also without a root folder.
TEST_F(RollingArchiveFilesTest, AFailedStepSaysWhyAndReportsNoFolder) {
  const std::string archive = m_dir / "archive";
  const std::string period = archive + "/Weekly/3 Wednesday";
  const auto notFolder = [&](const std::string& path) { return "the folder " + path + " could not be made: " +
                                                                std::strerror(ENOTDIR); };
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"a file in the period folder's place", [&] { fs::create_directories(archive + "/Weekly"); WriteText(period, "x"); },
       "src.gl0", notFolder(period)},
      {"a file in the root's place", [&] { WriteText(archive, "x"); }, "src.gl0", notFolder(period)},
      {"no source", [] {}, "missing.gl0",
       "the file " + (m_dir / "missing.gl0") + " could not be read: " + std::strerror(ENOENT)},
      {"no folder for relative sources", [&] { m_archive.SetBaseFolder(m_dir / "gone"); }, "src.gl0",
       "the folder " + (m_dir / "gone") + " could not be found: " + std::strerror(ENOENT)},
      {"no root", [&] { m_archive.SetRootFolder(""); }, "src.gl0", "no archive folder is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(archive);
    m_archive.SetRootFolder(archive);
    m_archive.SetBaseFolder(m_dir.path());
    ASSERT_TRUE(m_archive.SetMode(CRollingArchive::weekly));
    c.setUp();
    std::string folder = "stale", name = "stale";
    EXPECT_FALSE(m_archive.ArchiveFile(c.source, "", "GV.gl0", CUtcTime(kWednesday), false, &folder, &name));
    EXPECT_EQ(m_archive.GetLastError(), c.error);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "");
  }
  // Without a root nothing was made where the process stands.
  EXPECT_FALSE(Exists("Weekly"));

  // A full disk: the copy fails and leaves no part of itself.
  fs::remove_all(archive);
  m_archive.SetRootFolder(archive);
  {
    FullDisk full;
    EXPECT_FALSE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", CUtcTime(kWednesday), false, nullptr, nullptr));
  }
  EXPECT_EQ(m_archive.GetLastError(),
            "the copy " + period + "/GV [14-05].gl0 could not be written: " + std::strerror(EFBIG));
  EXPECT_TRUE(fs::is_empty(period));
}

// A damaged frame time dated in another week names a weekday folder that
// holds newer copies: they stay. A time more than a day ahead of the clock
// is taken as now, within a day it is used as it is.
TEST_F(RollingArchiveFilesTest, CleaningNeverTakesNewerCopiesAndAFarFutureTimeIsNow) {
  ASSERT_TRUE(m_archive.SetMode(CRollingArchive::weekly));
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const CUtcTime yesterday(now - 86400);
  std::string folder;
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", yesterday, false, &folder, nullptr));
  const std::string copy = folder + m_archive.GetArchiveFileName("GV.gl0", yesterday, false);
  ASSERT_TRUE(Exists(copy));

  const CUtcTime twoWeeksEarlier(yesterday.GetTime() - 14 * 86400);
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", twoWeeksEarlier, false, nullptr, nullptr));
  EXPECT_EQ(m_archive.GetCurrentPeriodFolder(), m_archive.GetPeriodFolder(yesterday, false));
  EXPECT_TRUE(Exists(copy));

  struct Case {
    std::int64_t ahead;
    std::int64_t expected;  // seconds after now
  } cases[] = {{6 * 86400, 0}, {86400 + 60, 0}, {86400 - 60, 86400 - 60}, {3600, 3600}};
  for (const Case& c : cases) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const CUtcTime ahead(before + c.ahead);
    const CUtcTime expected(before + c.expected);
    EXPECT_EQ(m_archive.GetPeriodFolder(ahead, false), m_archive.GetPeriodFolder(expected, false)) << c.ahead;
    EXPECT_EQ(m_archive.GetArchiveFileName("GV.gl0", ahead, false),
              m_archive.GetArchiveFileName("GV.gl0", expected, false))
        << c.ahead;
    EXPECT_NEAR(static_cast<double>(ArchiveFileTime(ahead, true)), static_cast<double>(before + c.expected), 2.0)
        << c.ahead;
  }
  // Archived next week, the copy lands in today's folder and yesterday's stays.
  ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", CUtcTime(now + 6 * 86400), false, nullptr, nullptr));
  EXPECT_EQ(m_archive.GetCurrentPeriodFolder(), m_archive.GetPeriodFolder(CUtcTime(now), false));
  EXPECT_TRUE(Exists(copy));
}

TEST_F(RollingArchiveFilesTest, DeleteArchiveRemovesOlderFilesAndEmptiedFolders) {
  const std::string root = m_dir / "level0";
  fs::create_directories(root + "/Weekly/1 Monday");
  fs::create_directories(root + "/Weekly/2 Tuesday");
  fs::create_directories(root + "/empty");
  const std::int64_t limit = kWednesday;
  struct File {
    const char* path;
    std::int64_t modified;
    bool kept;
  };
  const File files[] = {
      {"/GV_13_old.gl0", limit - 1, false},
      {"/gv_lower_old.GL0", limit - 100, false},  // any case
      {"/GV_13_equal.gl0", limit, true},          // the limit itself is kept
      {"/GV_13_new.gl0", limit + 1, true},
      {"/GV_nodot", limit - 1, false},  // "*.*" also matches names without a dot
      {"/other.gl0", limit - 1, true},
      {"/Weekly/1 Monday/GV_a.gl0", limit - 10, false},
      {"/Weekly/2 Tuesday/GV_b.gl0", limit - 10, false},
      {"/Weekly/2 Tuesday/keep.txt", limit - 10, true},
  };
  for (const File& f : files) {
    WriteText(root + f.path, "x");
    SetModified(root + f.path, f.modified);
  }
  // Outside the tree, behind a link: never followed.
  fs::create_directories(m_dir / "outside");
  WriteText(m_dir / "outside/GV_outside.gl0", "x");
  SetModified(m_dir / "outside/GV_outside.gl0", limit - 1000);
  fs::create_directory_symlink(m_dir / "outside", root + "/link");

  EXPECT_TRUE(m_archive.DeleteArchive(root, "GV_*.*", CUtcTime(limit), true, true));
  for (const File& f : files) EXPECT_EQ(Exists(root + f.path), f.kept) << f.path;
  EXPECT_FALSE(Exists(root + "/Weekly/1 Monday"));
  EXPECT_FALSE(Exists(root + "/empty"));
  EXPECT_TRUE(Exists(root + "/Weekly/2 Tuesday"));
  EXPECT_TRUE(Exists(root));
  EXPECT_TRUE(Exists(m_dir / "outside/GV_outside.gl0"));
  EXPECT_TRUE(Exists(root + "/link"));

  // Without recursion subfolders are left alone; a missing folder is made.
  WriteText(root + "/Weekly/2 Tuesday/GV_c.gl0", "x");
  SetModified(root + "/Weekly/2 Tuesday/GV_c.gl0", limit - 10);
  EXPECT_TRUE(m_archive.DeleteArchive(root, "GV_*.*", CUtcTime(limit), true, false));
  EXPECT_TRUE(Exists(root + "/Weekly/2 Tuesday/GV_c.gl0"));
  EXPECT_TRUE(m_archive.DeleteArchive(m_dir / "new/folder", "*.*", CUtcTime(limit), true, true));
  EXPECT_TRUE(Exists(m_dir / "new/folder"));
}

// A copy's file time is read back as it was written, with the offset in
// force at its time: every time of a year, in zones with and without
// daylight saving, counts for its own UTC day and never for an earlier time.
TEST(RollingArchive, AFileTimeReadsBackAsTheDayOfItsTimeEveryHalfHourOfAYear) {
  for (const char* zone : kArchiveZones) {
    SCOPED_TRACE(zone);
    ASSERT_TRUE(Exists(std::string("/usr/share/zoneinfo/") + zone)) << "tzdata is not installed";
    ScopedTimeZone tz(zone);
    const std::int64_t start = CUtcTime::SecondsFromUtcDate(2024, 1, 1, 0, 0, 0);
    int wrong = 0;
    for (std::int64_t t = start; t < start + 366 * 86400; t += 1800) {
      const CUtcTime time(t);
      const std::int64_t back = ArchiveTimeOfFile(ArchiveFileTime(time, false), false);
      const int date = time.GetUtcYear() * 10000 + time.GetUtcMonth() * 100 + time.GetUtcDay();
      if (ArchiveDateOfFile(ArchiveFileTime(time, false), false) != date || back < t || back > t + 3600) {
        if (++wrong <= 3) ADD_FAILURE() << time.FormatUtc("%Y-%m-%d %H:%M") << " reads back as " << back - t;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The next frame's cleaning keeps the copies of the frame's day also where
// a change of daylight saving lies between a copy's time and its file time:
// the first hour of the day summer time starts in Sydney, and a monthly
// copy of the evening before the change in Auckland, which the next month's
// frame of that day must keep.
TEST_F(RollingArchiveFilesTest, CopiesOfTheDayDaylightSavingChangesStayForTheirDay) {
  struct Case {
    const char* zone;
    int mode;
    std::int64_t first, next;
  };
  const Case cases[] = {
      {"Australia/Sydney", CRollingArchive::weekly, CUtcTime::SecondsFromUtcDate(2024, 10, 6, 0, 30, 0),
       CUtcTime::SecondsFromUtcDate(2024, 10, 6, 1, 0, 0)},
      {"Pacific/Auckland", CRollingArchive::monthly, CUtcTime::SecondsFromUtcDate(2024, 4, 6, 23, 30, 0),
       CUtcTime::SecondsFromUtcDate(2024, 5, 6, 0, 0, 0)},
      {"Pacific/Auckland", CRollingArchive::weekly, CUtcTime::SecondsFromUtcDate(2024, 9, 29, 0, 0, 0),
       CUtcTime::SecondsFromUtcDate(2024, 9, 29, 0, 30, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ASSERT_TRUE(Exists(std::string("/usr/share/zoneinfo/") + c.zone)) << "tzdata is not installed";
    ScopedTimeZone tz(c.zone);
    fs::remove_all(m_dir / "archive");
    ASSERT_TRUE(m_archive.SetMode(c.mode));
    std::string folder, name;
    ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", CUtcTime(c.first), false, &folder, &name));
    EXPECT_EQ(Modified(folder + name), ArchiveFileTime(CUtcTime(c.first), false));
    ASSERT_TRUE(m_archive.ArchiveFile("src.gl0", "", "GV.gl0", CUtcTime(c.next), false, nullptr, nullptr));
    EXPECT_TRUE(Exists(folder + name));
    EXPECT_TRUE(m_archive.GetCleaning().deletedPaths.empty());
  }
}

// Old copies go by the time they stand for: across the spring change in
// London the copies of 01:00 and 01:15 UTC (dated an hour back) are younger
// than a limit of 00:30 UTC, as is the one of 00:45. The copy of 00:15 has
// the file time of 01:15's: such a copy counts for the later time, and so
// stays a little longer rather than ever going too early.
TEST_F(RollingArchiveFilesTest, DeleteArchiveJudgesACopyByItsOwnTime) {
  ASSERT_TRUE(Exists("/usr/share/zoneinfo/Europe/London")) << "tzdata is not installed";
  ScopedTimeZone tz("Europe/London");
  const std::string root = m_dir / "level0";
  fs::create_directories(root + "/Weekly/0 Sunday");
  const struct {
    const char* name;
    int minutes;  // after midnight UTC on 31 March 2024
    bool kept;
  } copies[] = {{"GV_a [23-45].gl0", -15, false}, {"GV_a [00-15].gl0", 15, true}, {"GV_a [00-45].gl0", 45, true},
                {"GV_a [01-00].gl0", 60, true},   {"GV_a [01-15].gl0", 75, true}};
  const std::int64_t midnight = CUtcTime::SecondsFromUtcDate(2024, 3, 31, 0, 0, 0);
  for (const auto& c : copies) {
    WriteText(root + "/Weekly/0 Sunday/" + c.name, "x");
    SetModified(root + "/Weekly/0 Sunday/" + c.name, ArchiveFileTime(CUtcTime(midnight + c.minutes * 60), false));
  }
  EXPECT_TRUE(m_archive.DeleteArchive(root, "GV_*.*", CUtcTime(midnight + 30 * 60), false, true));
  for (const auto& c : copies) EXPECT_EQ(Exists(root + "/Weekly/0 Sunday/" + c.name), c.kept) << c.name;
}

TEST_F(RollingArchiveFilesTest, AUtcLimitIsMovedBackByTheLocalOffset) {
  const std::string root = m_dir / "utc";
  fs::create_directories(root);
  // Summer: CEST is UTC + 2 h, so a UTC limit L compares as L - 2 h.
  const std::int64_t limit = CUtcTime::SecondsFromUtcDate(2026, 7, 1, 12, 0, 0);
  WriteText(root + "/GV_a.gl0", "x");
  SetModified(root + "/GV_a.gl0", limit - 7200 - 1);
  WriteText(root + "/GV_b.gl0", "x");
  SetModified(root + "/GV_b.gl0", limit - 7200);
  EXPECT_TRUE(m_archive.DeleteArchive(root, "GV_*.*", CUtcTime(limit), false, true));
  EXPECT_FALSE(Exists(root + "/GV_a.gl0"));
  EXPECT_TRUE(Exists(root + "/GV_b.gl0"));
}

}  // namespace
