/*
 * Tests the conversions between seconds since 1970 and calendar fields, in UTC and in local time,
 * along with the calendar helpers and the formatting of zone offsets. Expected values are fixed
 * numbers, checked against the C library where the date is a regular one. The local tests set TZ
 * to a zone with daylight saving, so their results do not depend on the machine's own zone.
 */
#include "station/UtcTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "tests/platform/TempFolder.h"

namespace {

// The dates reach before 1970 and beyond the 32-bit limit of 2147483647, which 2040 already
// exceeds. In the last case day 0 of January is 31 December, and hour 25 carries it to 01:00 on 1
// January 2024.
TEST(UtcTime, SecondsFromUtcDate) {
  struct Case {
    int y, mo, d, h, mi, s;
    std::int64_t expected;
  } cases[] = {
      {2000, 2, 29, 12, 0, 0, 951825600},  {1970, 1, 1, 0, 0, 0, 0},         {1969, 12, 31, 23, 59, 59, -1},
      {2040, 1, 1, 0, 0, 0, 2208988800},   {1900, 3, 1, 0, 0, 0, -2203891200}, {2400, 12, 31, 0, 0, 0, 13601001600},
      {2024, 13, 1, 0, 0, 0, 1733011200},  // a month above 12 counts as December
      {2024, 1, 0, 25, 0, 0, 1704070800},  // unchecked fields shift the result
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CUtcTime::SecondsFromUtcDate(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.y << "-" << c.mo;
    // The irregular cases are left out because timegm would carry month 13 into January of the
    // next year instead of holding it at December.
    if (c.mo <= 12 && c.d >= 1) {
      // The C library agrees.
      std::tm tm{};
      // struct tm counts years from 1900 and months from 0, so February 2000 becomes 100 and 1.
      tm.tm_year = c.y - 1900, tm.tm_mon = c.mo - 1, tm.tm_mday = c.d, tm.tm_hour = c.h, tm.tm_min = c.mi,
      tm.tm_sec = c.s;
      EXPECT_EQ(static_cast<std::int64_t>(timegm(&tm)), c.expected);
    }
  }
}

TEST(UtcTime, UtcFieldsAndSystemTime) {
  CUtcTime t(CUtcTime::SecondsFromUtcDate(2040, 2, 29, 23, 59, 58));
  EXPECT_EQ(t.GetUtcYear(), 2040);
  EXPECT_EQ(t.GetUtcMonth(), 2);
  EXPECT_EQ(t.GetUtcDay(), 29);
  EXPECT_EQ(t.GetUtcHour(), 23);
  EXPECT_EQ(t.GetUtcMinute(), 59);
  EXPECT_EQ(t.GetUtcSecond(), 58);
  SYSTEMTIME st;
  ASSERT_TRUE(t.GetUtcSystemTime(&st));
  EXPECT_EQ(st.wDayOfWeek, 3);  // a Wednesday
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(CUtcTime(st, 0, false), t);

  // So many seconds give a year that does not fit the int in struct tm, so the conversions must
  // fail and the formatted text is empty.
  CUtcTime huge(INT64_MAX);
  std::tm tm;
  EXPECT_FALSE(huge.GetUtcTm(&tm));
  EXPECT_FALSE(huge.GetUtcSystemTime(&st));
  // SYSTEMTIME keeps the year in 16 bits, at most 65535, so the year 70000 has to be refused.
  EXPECT_FALSE(CUtcTime(CUtcTime::SecondsFromUtcDate(70000, 1, 1, 0, 0, 0)).GetUtcSystemTime(&st));
  EXPECT_EQ(huge.FormatUtc("%Y"), "");
}

TEST(UtcTime, Calendar) {
  EXPECT_EQ(DaysInMonth(2, 1900, true), 28);
  EXPECT_EQ(DaysInMonth(2, 2000, true), 29);
  // With the last argument false, February has 28 days even in a leap year.
  EXPECT_EQ(DaysInMonth(2, 2000, false), 28);
  EXPECT_EQ(DaysInMonth(13, 2000, true), 0);
  EXPECT_EQ(DaysInMonth(0, 2000, true), 0);
  EXPECT_EQ(DaysInMonth(9, 2001, true), 30);
  EXPECT_EQ(DayOfYear(31, 12, 2016), 366);
  // 31 days of January, 28 of February and 1 of March make 60.
  EXPECT_EQ(DayOfYear(1, 3, 2015), 60);
  EXPECT_EQ(DayOfYear(CUtcTime(CUtcTime::SecondsFromUtcDate(2016, 12, 31, 23, 0, 0)), false), 366);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_TRUE(IsLeapYear(2024));
}

TEST(UtcTime, FormatTimeZoneOffset) {
  // The sign is a directive of its own because the hours are 0 here, and a plain number could not
  // show minus zero.
  EXPECT_EQ(FormatTimeZoneOffset(-1800, "GMT%c%d:%02d"), "GMT-0:30");
  EXPECT_EQ(FormatTimeZoneOffset(19800, "GMT%c%d:%02d"), "GMT+5:30");
  EXPECT_EQ(FormatTimeZoneOffset(0, "GMT%c%d:%02d"), "GMT+0:00");
  EXPECT_EQ(FormatTimeZoneOffset(-36000, " (GMT%c%d:%02d)"), " (GMT-10:00)");
  // A stray directive is copied, never handed to printf.
  EXPECT_EQ(FormatTimeZoneOffset(3600, "%s%c%d%d%d%%"), "%s+10%d%");
  // The smallest value has no positive counterpart in 64 bits, so simply negating it would
  // overflow.
  EXPECT_EQ(FormatTimeZoneOffset(INT64_MIN, "%c"), "-");
}

// Local readings take the offset in force at the time itself, whatever the
// offset is today.
class LocalTimeTest : public ::testing::Test {
 protected:
  // The member below has already set TZ by now; tzset makes the C library take it up.
  void SetUp() override { tzset(); }
  void TearDown() override {
    // The variable has to be restored before tzset, or the test zone would stay in force for later
    // tests.
    m_tz.reset();
    tzset();
  }
  // CET is one hour ahead of UTC, as POSIX writes eastern offsets with a minus. Summer time runs
  // from the last Sunday in March to the last Sunday in October, ending at 03:00.
  std::optional<ScopedEnv> m_tz{std::in_place, "TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(LocalTimeTest, OffsetInForceAtThatTime) {
  CUtcTime summer(CUtcTime::SecondsFromUtcDate(2021, 6, 30, 22, 30, 0));  // 00:30 on 1 July, summer time
  EXPECT_EQ(GetTimeZoneBiasAt(summer.GetTime()), 7200);
  EXPECT_EQ(summer.GetLocalYear(), 2021);
  EXPECT_EQ(summer.GetLocalMonth(), 7);
  EXPECT_EQ(summer.GetLocalDay(), 1);
  // The local date is 1 July, day 181 + 1 = 182, while in UTC it is still 30 June.
  EXPECT_EQ(DayOfYear(summer, true), 182);
  EXPECT_EQ(DayOfYear(summer, false), 181);
  EXPECT_EQ(summer.FormatLocal("%Y-%m-%d %H:%M"), "2021-07-01 00:30");

  CUtcTime winter(CUtcTime::SecondsFromUtcDate(2021, 12, 31, 22, 30, 0));
  EXPECT_EQ(GetTimeZoneBiasAt(winter.GetTime()), 3600);
  EXPECT_EQ(winter.FormatLocal("%Y-%m-%d %H:%M"), "2021-12-31 23:30");

  std::int64_t now = 0;
  ASSERT_TRUE(GetTimeZoneBias(&now));
  // Depends on whether the test runs in summer or winter.
  EXPECT_TRUE(now == 3600 || now == 7200);
  EXPECT_FALSE(GetTimeZoneBias(nullptr));

  // Local fields in, with the daylight flag deciding an ambiguous hour.
  CUtcTime t;
  t.SetDateTime(2021, 7, 1, 0, 30, 0, -1, true);
  EXPECT_EQ(t, summer);
  // On this night 02:30 occurs twice: with the flag 1 it is the summer reading, 00:30 UTC, and
  // with 0 the winter one, an hour later.
  t.SetDateTime(2021, 10, 31, 2, 30, 0, 1, true);
  EXPECT_EQ(t.GetTime(), CUtcTime::SecondsFromUtcDate(2021, 10, 31, 0, 30, 0));
  t.SetDateTime(2021, 10, 31, 2, 30, 0, 0, true);
  EXPECT_EQ(t.GetTime(), CUtcTime::SecondsFromUtcDate(2021, 10, 31, 1, 30, 0));
}

}  // namespace
