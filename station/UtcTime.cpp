/*
 * Converts between seconds since 1970 and calendar fields, and formats times and zone offsets as
 * text. UTC dates become seconds by plain arithmetic, while local dates go through mktime; the way
 * back runs through toTm, which picks gmtime_r or localtime_r. A time the library cannot convert
 * comes back as false, 0 or an empty string, depending on the return type. Local results follow
 * the zone rules in force at the time being converted.
 */
#include "station/UtcTime.h"

#include <locale.h>

#include <cstdio>
#include <vector>

namespace {

// The first row is for common years, the second for leap years; the column is the month less one.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 1970-01-01 to the first of January of the year: the sum of the
// lengths of the years between, in closed form so that any year is quick.
std::int64_t daysBeforeYear(std::int64_t year) {
  auto leapsThrough = [](std::int64_t y) {  // leap years in 1..y (y >= 0), or the negative count below
    // Division rounding down, where C++ rounds towards zero: -1 by 4 gives -1, not 0. This keeps
    // the leap count right for years before 1.
    auto fdiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    return fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400);
  };
  // For 2000: 30 * 365 = 10950, plus 484 leap years through 1999 less 477 through 1969, gives
  // 10957 days.
  return (year - 1970) * 365 + (leapsThrough(year - 1) - leapsThrough(1969));
}

bool toTm(std::int64_t t, bool local, std::tm* out) {
  time_t tt = static_cast<time_t>(t);
  return (local ? localtime_r(&tt, out) : gmtime_r(&tt, out)) != nullptr;
}

locale_t cLocale() {
  // Made once, on first use, and kept for the life of the program.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

std::string format(const std::tm& tm, const std::string& fmt) {
  // An empty format would otherwise run through all five buffer sizes, up to 65536, for nothing.
  if (fmt.empty()) return {};
  // strftime gives 0 both for an empty result and for a short buffer: grow
  // a few times, then take the result as empty.
  for (std::size_t size = 256; size <= 65536; size *= 4) {
    std::vector<char> buf(size);
    std::size_t n = strftime_l(buf.data(), buf.size(), fmt.c_str(), &tm, cLocale());
    if (n > 0) return std::string(buf.data(), n);
  }
  return {};
}

}  // namespace

CUtcTime::CUtcTime(const SYSTEMTIME& st, int daylight, bool local) {
  SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, daylight, local);
}

void CUtcTime::SetDateTime(int year, int month, int day, int hour, int minute, int second, int daylight,
                           bool local) {
  if (!local) {
    m_time = SecondsFromUtcDate(year, month, day, hour, minute, second);
    return;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // tm_isdst takes the same three cases; other positive or negative values are brought to 1 and
  // -1.
  tm.tm_isdst = daylight > 0 ? 1 : daylight == 0 ? 0 : -1;
  m_time = static_cast<std::int64_t>(mktime(&tm));
}

// Fields are not checked. Days, hours, minutes and seconds outside their range carry over, so day
// 0 of March is the last of February, while a month above 12 counts as December and one below 1 as
// January. For 2000-03-01, 10957 + 31 + 29 = 11017 days, or 951868800 seconds.
std::int64_t CUtcTime::SecondsFromUtcDate(int year, int month, int day, int hour, int minute, int second) {
  std::int64_t days = daysBeforeYear(year);
  const int* table = kMonthDays[IsLeapYear(year) ? 1 : 0];
  int m = month > 12 ? 12 : month;
  for (int i = 1; i < m; ++i) days += table[i - 1];
  return (days + day - 1) * 86400 + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 +
         second;
}

bool CUtcTime::GetUtcTm(std::tm* out) const { return out && toTm(m_time, false, out); }

bool CUtcTime::GetUtcSystemTime(SYSTEMTIME* out) const {
  std::tm tm{};
  // The record is filled only after every check has passed, so it stays unchanged when the result
  // is false.
  if (!out || !toTm(m_time, false, &tm)) return false;
  int year = tm.tm_year + 1900;
  if (year < 0 || year > 65535) return false;  // the record's field is 16-bit
  out->wYear = static_cast<std::uint16_t>(year);
  out->wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
  out->wDay = static_cast<std::uint16_t>(tm.tm_mday);
  out->wHour = static_cast<std::uint16_t>(tm.tm_hour);
  out->wMinute = static_cast<std::uint16_t>(tm.tm_min);
  out->wSecond = static_cast<std::uint16_t>(tm.tm_sec);
  out->wMilliseconds = 0;
  return true;
}

// A field of a value that cannot be converted reads as 0.
#define UTC_FIELD(name, expr, local)     \
  int CUtcTime::name() const {           \
    std::tm tm{};                        \
    if (!toTm(m_time, local, &tm)) return 0; \
    return expr;                         \
  }
UTC_FIELD(GetUtcYear, tm.tm_year + 1900, false)
UTC_FIELD(GetUtcMonth, tm.tm_mon + 1, false)
UTC_FIELD(GetUtcDay, tm.tm_mday, false)
UTC_FIELD(GetUtcHour, tm.tm_hour, false)
UTC_FIELD(GetUtcMinute, tm.tm_min, false)
UTC_FIELD(GetUtcSecond, tm.tm_sec, false)
UTC_FIELD(GetLocalYear, tm.tm_year + 1900, true)
UTC_FIELD(GetLocalMonth, tm.tm_mon + 1, true)
UTC_FIELD(GetLocalDay, tm.tm_mday, true)
#undef UTC_FIELD

std::string CUtcTime::FormatLocal(const std::string& fmt) const {
  std::tm tm{};
  return toTm(m_time, true, &tm) ? format(tm, fmt) : std::string();
}

std::string CUtcTime::FormatUtc(const std::string& fmt) const {
  std::tm tm{};
  return toTm(m_time, false, &tm) ? format(tm, fmt) : std::string();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Without countLeapDays February has 28 days in every year. A month outside 1 to 12 gives 0.
int DaysInMonth(int month, int year, bool countLeapDays) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[countLeapDays && IsLeapYear(year) ? 1 : 0][month - 1];
}

int DayOfYear(int day, int month, int year) {
  // The cap keeps a huge month number from a long loop; 13 or more adds all twelve months. For 1
  // March 2024 the result is 1 + 31 + 29 = 61.
  int m = month > 13 ? 13 : month;
  for (int i = 1; i < m; ++i) day += DaysInMonth(i, year, true);
  return day;
}

int DayOfYear(const CUtcTime& time, bool local) {
  std::tm tm{};
  if (!toTm(time.GetTime(), local, &tm)) return 0;
  // tm_yday counts from 0, so a real day gives at least 1 and the 0 above can only mean failure.
  return tm.tm_yday + 1;
}

bool GetTimeZoneBias(std::int64_t* offset) {
  if (!offset) return false;
  *offset = GetTimeZoneBiasAt(static_cast<std::int64_t>(time(nullptr)));
  return true;
}

std::int64_t GetTimeZoneBiasAt(std::int64_t utcSeconds) {
  std::tm tm{};
  if (!toTm(utcSeconds, true, &tm)) return 0;
  // Seconds east of UTC, daylight saving included: 7200 for a zone two hours ahead.
  return tm.tm_gmtoff;
}

bool GetStoredTimeOffset(std::int64_t localSeconds, std::int64_t utcSeconds, std::int64_t* offset) {
  // No zone lies more than 14 hours from UTC; 18 leaves room for history.
  constexpr std::int64_t kLargestOffset = 18 * 3600;
  // The overflow check has to come before the range tests, which read the difference. On false the
  // caller's offset is left untouched.
  std::int64_t difference = 0;
  if (!offset || __builtin_sub_overflow(localSeconds, utcSeconds, &difference) || difference > kLargestOffset ||
      difference < -kLargestOffset)
    return false;
  *offset = difference;
  return true;
}

// For -12600 and "GMT%c%d:%02d" the magnitude 12600 gives 3 hours and 30 minutes, and the result
// is "GMT-3:30".
std::string FormatTimeZoneOffset(std::int64_t offsetSeconds, const std::string& fmt) {
  // The format takes, in order, a sign character and two integers (hours,
  // minutes): %c, %d and %0Nd/%Nd are filled here rather than handing a
  // caller's text to printf.
  std::uint64_t abs = offsetSeconds < 0 ? 0 - static_cast<std::uint64_t>(offsetSeconds)
                                        : static_cast<std::uint64_t>(offsetSeconds);
  // Both numbers come from the magnitude, since the sign is written by %c alone. Odd seconds are
  // dropped.
  const long long numbers[2] = {static_cast<long long>(abs / 3600), static_cast<long long>(abs % 3600 / 60)};
  int nextNumber = 0;
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // A percent sign at the very end has nothing to introduce and is copied as text.
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    std::size_t j = i + 1;
    bool zero = false;
    if (fmt[j] == '0') {
      zero = true;
      ++j;
    }
    // Reading stops once the width reaches 100, so it is at most 999 and the padding stays small.
    int width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 100) width = width * 10 + (fmt[j++] - '0');
    // The format ended inside a specifier: its text is copied unchanged.
    if (j >= fmt.size()) {
      out.append(fmt, i, std::string::npos);
      break;
    }
    char conv = fmt[j];
    std::string piece;
    if (conv == 'c') {
      piece = offsetSeconds < 0 ? "-" : "+";
    } else if (conv == 'd' && nextNumber < 2) {
      piece = std::to_string(numbers[nextNumber++]);
      // Pads 5 to "05" for %02d and to " 5" for %2d; a longer number is never cut.
      if (static_cast<int>(piece.size()) < width) piece.insert(0, width - piece.size(), zero ? '0' : ' ');
    } else if (conv == '%') {
      piece = "%";
    } else {
      // Unknown specifiers, and a third %d, for which there is no number, stay in the text as
      // written.
      piece = fmt.substr(i, j - i + 1);
    }
    out += piece;
    // Leaves i on the conversion character; the loop's own step then moves past it.
    i = j;
  }
  return out;
}
