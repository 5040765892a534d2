#pragma once
// What a calibration's ExportText writes, and its lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "satdata/Calibration.h"

// The text written from a coefficient record; "<refused>" when the
// calibration answers false.
inline std::string ExportedText(CCalibration& c, const std::string& satellite, const std::vector<std::uint8_t>& record) {
  std::FILE* file = std::tmpfile();
  if (!file) return "<no file>";
  const bool ok = c.ExportText(file, satellite, record.data());
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return ok ? text : "<refused>";
}

// The lines of a text whose every line ends CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every line ends CR LF";
  return lines;
}
