/*
 * Converts between numbers and text with to_chars and from_chars, which take no notice of the
 * locale, and looks texts up in short lists. Both parsers go the same way: TrimText, then
 * SkipPlus, then a conversion that must use up all the rest. The caller's value is written only on
 * success.
 */
#include "devices/receivers/ReceiverText.h"

#include <charconv>
#include <cmath>
#include <strings.h>

// The largest double has 309 digits before the point, so the buffer leaves room for a sign, the
// point and 89 decimals; a finite value that needs more gives an empty text.
std::string FormatFixed(double value, int decimals) {
  char buf[400];  // room for the largest finite double written out in full
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return std::isfinite(value) ? std::string() : std::string("nan");
  return std::string(buf, r.ptr);
}

std::string TrimText(const std::string& text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

namespace {
// Skips one leading plus sign; false when another sign follows it.
bool SkipPlus(const std::string& t, const char** begin) {
  // from_chars itself refuses a leading plus, so it is stepped over here; without the second test
  // "+-5" would then be read as -5.
  if (t.empty() || t[0] != '+') return true;
  ++*begin;
  return t.size() < 2 || (t[1] != '-' && t[1] != '+');
}
}  // namespace

bool ParseDecimal(const std::string& text, double* value) {
  std::string t = TrimText(text);
  const char* begin = t.c_str();
  if (!SkipPlus(t, &begin)) return false;
  double v = 0;
  auto r = std::from_chars(begin, t.c_str() + t.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != t.c_str() + t.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseInteger(const std::string& text, int* value, int base) {
  std::string t = TrimText(text);
  const char* begin = t.c_str();
  if (!SkipPlus(t, &begin)) return false;
  if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) begin += 2;
  long long v = 0;
  auto r = std::from_chars(begin, t.c_str() + t.size(), v, base);
  if (r.ec != std::errc() || r.ptr != t.c_str() + t.size() || begin == r.ptr) return false;
  // Base 16 covers all 32 bits, so "FFFFFFFF" passes and becomes -1, while a decimal 4294967295 is
  // refused.
  if (base == 16 ? (v < 0 || v > 0xFFFFFFFFLL) : (v < INT32_MIN || v > INT32_MAX)) return false;
  *value = static_cast<int>(static_cast<unsigned long long>(v));
  return true;
}

bool EqualsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string ChooseText(int value, std::initializer_list<const char*> texts) {
  if (value < 0 || value >= static_cast<int>(texts.size())) return "(unknown)";
  return texts.begin()[value];
}

int IndexOfText(const std::string& text, std::initializer_list<const char*> texts) {
  int i = 0;
  for (const char* t : texts) {
    if (text == t) return i;
    ++i;
  }
  return -1;
}
