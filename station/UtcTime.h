#pragma once
// Time values as signed 64-bit seconds since 1970-01-01 00:00 UTC (no leap
// seconds), and the calendar helpers beside them.
#include <cstdint>
#include <ctime>
#include <string>

// The date record of the Windows-side programs: every field 16-bit.
struct SYSTEMTIME {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;      // 1-12
  std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
  std::uint16_t wDay = 0;        // 1-31
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

class CUtcTime {
 public:
  CUtcTime() = default;
  explicit CUtcTime(std::int64_t seconds) : m_time(seconds) {}
  // Fields taken as UTC, or as local time when local is true (daylight flag:
  // positive daylight time, 0 standard time, negative let the library decide).
  CUtcTime(const SYSTEMTIME& st, int daylight, bool local);

  std::int64_t GetTime() const { return m_time; }
  void SetTime(std::int64_t seconds) { m_time = seconds; }
  void SetDateTime(int year, int month, int day, int hour, int minute, int second, int daylight, bool local);
  static std::int64_t SecondsFromUtcDate(int year, int month, int day, int hour, int minute, int second);

  // False when the value cannot be converted.
  bool GetUtcTm(std::tm* out) const;
  bool GetUtcSystemTime(SYSTEMTIME* out) const;
  int GetUtcYear() const;
  int GetUtcMonth() const;
  int GetUtcDay() const;
  int GetUtcHour() const;
  int GetUtcMinute() const;
  int GetUtcSecond() const;
  // Local fields use the offset in force at this time, not the current one.
  int GetLocalYear() const;
  int GetLocalMonth() const;
  int GetLocalDay() const;
  // strftime codes applied to local time, always in the C locale.
  std::string FormatLocal(const std::string& format) const;
  // strftime codes applied to UTC, always in the C locale.
  std::string FormatUtc(const std::string& format) const;

  auto operator<=>(const CUtcTime&) const = default;

 private:
  std::int64_t m_time = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int month, int year, bool countLeapDays);
int DayOfYear(int day, int month, int year);
int DayOfYear(const CUtcTime& time, bool local);
// The local offset from UTC in seconds (local = UTC + offset), in force now.
bool GetTimeZoneBias(std::int64_t* offset);
// The local offset from UTC in seconds in force at the given time.
std::int64_t GetTimeZoneBiasAt(std::int64_t utcSeconds);
// The offset of a stored local time from its stored UTC time (local = UTC +
// offset). False when the two are further apart than any time zone is, as
// in a damaged file: the difference may not even fit 64 bits.
bool GetStoredTimeOffset(std::int64_t localSeconds, std::int64_t utcSeconds, std::int64_t* offset);
// Fills a format such as "GMT%c%d:%02d" with sign, hours and minutes.
std::string FormatTimeZoneOffset(std::int64_t offsetSeconds, const std::string& format);
