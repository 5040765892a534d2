/*
 * Moves calibration constants between memory and registry texts. Each value is written with eight
 * decimals and parsed back without regard to the locale; a text that does not parse leaves the
 * caller's value as it was.
 */
#include "satdata/RegistryCoefficients.h"

#include <charconv>
#include <cmath>

#include "station/RegistryHelpers.h"

// "%.8f" whatever the locale.
std::string FormatCoefficient(double value) {
  // The largest double needs 309 digits, a sign, a point and eight decimals, 319 characters in
  // all, so 400 hold any value.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 8);
  if (result.ec != std::errc()) return "0.00000000";
  return std::string(buffer, result.ptr);
}

// The text read as a decimal number; false for text that holds none.
bool ParseCoefficient(const std::string& text, double* value) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) return false;  // one sign only
  }
  double v = 0.0;
  // Parsing stops at the first character that cannot continue the number, so "1.5 K" gives 1.5;
  // from_chars takes no leading plus, hence the skip above.
  auto result = std::from_chars(p, end, v, std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

void ReadRegistryCoefficients(HKEY key, const char* const names[], double* const values[], int count) {
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (RegistryReadString(key, names[i], &text, FormatCoefficient(*values[i])) != ERROR_SUCCESS)
      continue;  // missing: written back with the current value
    ParseCoefficient(text, values[i]);
  }
}

bool WriteRegistryCoefficients(HKEY key, const char* const names[], const double values[], int count) {
  bool ok = true;
  // The write stands before "&& ok", so one failure does not keep the later values from being
  // written.
  for (int i = 0; i < count; ++i) ok = RegistryWriteString(key, names[i], FormatCoefficient(values[i])) == ERROR_SUCCESS && ok;
  return ok;
}

void ReadVersionAndType(HKEY key, std::string* satelliteType) {
  DWORD version = 1;
  RegistryReadDword(key, "Version", &version, 1);
  std::string type;
  if (RegistryReadString(key, "Type", &type, *satelliteType) == ERROR_SUCCESS) *satelliteType = type;
}

void WriteVersionAndType(HKEY key, const std::string& satelliteType) {
  RegistryWriteDword(key, "Version", 1);
  RegistryWriteString(key, "Type", satelliteType);
}
