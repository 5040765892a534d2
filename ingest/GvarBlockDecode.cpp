/*
 * Turns raw bytes of GVAR blocks into numbers, times and text, and builds the level 0 file name.
 * The functions share no state, so they can be called in any order. DecodeGvarReal and
 * DecodeBcdTime take no length and rely on the caller for 4 and 7 readable bytes.
 */
#include "ingest/GvarBlockDecode.h"

#include "ingest/GvarDocumentationLayout.h"

#include <cmath>
#include <cstdio>

// Sums the fraction bits as halves, quarters and so on, then scales by 16 for each exponent step
// away from 64. Bytes 41 10 00 00 give 0.0625 * 16 = 1.0, and BE F0 00 00 gives -1.0.
float DecodeGvarReal(const BYTE* b) {
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return 0.0f;
  BYTE exponentByte = b[0];
  std::uint32_t fraction = (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  const bool negative = (exponentByte & 0x80) != 0;
  if (negative) {
    exponentByte = static_cast<BYTE>(~exponentByte);
    fraction = (0x1000000u - fraction) & 0xFFFFFFu;
  }
  float sum = 0.0f;
  float weight = 0.5f;
  for (int bit = 23; bit >= 1; --bit, weight *= 0.5f)
    if (fraction & (1u << bit)) sum += weight;
  const int e = exponentByte & 0x7F;
  if (e >= 64)
    for (int i = 0; i < e - 64; ++i) sum *= 16.0f;
  else
    for (int i = 0; i < 64 - e; ++i) sum /= 16.0f;
  return negative ? -sum : sum;
}

int UnpackTenBitWords(const BYTE* bytes, std::size_t byteCount, int count, WORD* out) {
  if (count <= 0) return 0;
  // Both limits round down to whole groups: count 10 with 12 bytes unpacks and returns 8 samples.
  int groups = count / 4;
  const std::size_t available = byteCount / 5;
  if (static_cast<std::size_t>(groups) > available) groups = static_cast<int>(available);
  for (int g = 0; g < groups; ++g) {
    const BYTE* p = bytes + 5 * g;
    WORD* s = out + 4 * g;
    for (int k = 0; k < 4; ++k) s[k] = TenBitSampleOfGroup(p, k);
  }
  return groups * 4;
}

namespace {

// Positions count digits, two to a byte with the high nibble first, so a field may start mid-byte,
// as the hour does at digit 7.
int BcdDigits(const BYTE* code, int first, int count) {
  int value = 0;
  for (int i = first; i < first + count; ++i) {
    const BYTE byte = code[i / 2];
    value = value * 10 + ((i % 2 == 0) ? (byte >> 4) : (byte & 0x0F));
  }
  return value;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool DecodeBcdTime(const BYTE* code, GvarBcdTime* out) {
  GvarBcdTime t;
  t.year = BcdDigits(code, 0, 4);
  int dayOfYear = BcdDigits(code, 4, 3);
  t.hour = BcdDigits(code, 7, 2);
  t.minute = BcdDigits(code, 9, 2);
  t.second = BcdDigits(code, 11, 2);
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Day 60 leaves 29 in February for 2024 but 1 in March for 2023. The walk stops at December, so
  // a day past the year's end stays above 31 and is refused below.
  int month = 1;
  while (month < 12) {
    const int length = kMonthDays[month - 1] + (month == 2 && IsLeap(t.year) ? 1 : 0);
    if (dayOfYear <= length) break;
    dayOfYear -= length;
    ++month;
  }
  t.month = month;
  t.day = dayOfYear;
  if (t.year < 1970 || t.year > 2037 || t.day < 1 || t.day > 31) return false;
  if (out) *out = t;
  return true;
}

bool IsDocumentationChecksumValid(const BYTE* data, std::size_t length) {
  if (length < 278) return false;
  BYTE sum = 0xFF;
  for (int i = 0; i <= gvar_doc::kChecksummedEnd; ++i) sum ^= data[i];
  return sum == data[gvar_doc::kChecksum];
}

bool ExtractTextMessage(const BYTE* data, std::size_t length, std::string* text) {
  constexpr std::size_t kTextStart = 34;
  if (length < kTextStart) return false;
  const int kind = data[2];
  const int type = data[9];
  if (kind != 50 && kind != 52) return false;
  if (type != 10 && (type < 20 || type > 23)) return false;
  std::size_t textLength = (std::size_t(data[10]) << 8) | data[11];
  const std::size_t limit = type == 10 ? 11866 : 90;
  if (textLength > limit) textLength = limit;
  // A length beyond the block would read the next block's bytes.
  if (textLength > length - kTextStart) textLength = length - kTextStart;
  std::string s(reinterpret_cast<const char*>(data + kTextStart), textLength);
  // The breaks overwrite characters at 12, 92, 172 and so on; the length does not change.
  for (std::size_t p = 12; p < s.size(); p += 80) {
    s[p] = '\r';
    if (p + 1 < s.size()) s[p + 1] = '\n';
  }
  if (text) *text = std::move(s);
  return true;
}

std::string FormatLevel0FileName(int satellite, bool valid, int firstLine, int lastLine, int firstColumn,
                                 int lastColumn, double subSatelliteLongitude, bool check) {
  // The sign is dropped and 0.1 added before truncation, so -74.95 becomes 75. NaN or a huge value
  // would make the cast undefined; it becomes 999999, which the check refuses.
  const double absolute = std::fabs(subSatelliteLongitude) + 0.1;
  const int longitude = std::isfinite(absolute) && absolute < 1e6 ? static_cast<int>(absolute) : 999999;
  if (check && (longitude >= 360 || satellite < 8 || !valid || firstLine >= lastLine || firstColumn >= lastColumn))
    return "?";
  char name[96];
  std::snprintf(name, sizeof name, "GV_%02d_%05d%05d%05d%05d_%02d.gl0", satellite, firstLine, lastLine, firstColumn,
                lastColumn, longitude);
  return name;
}
