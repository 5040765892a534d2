#pragma once
// Log lines that name a file whose name is empty: the blank before the name
// is left at the line's end, before a colon, or doubled after "file".
#include <string>

inline bool NamesAnEmptyFile(const std::string& line) {
  return line.empty() || line.back() == ' ' || line.find(" : ") != std::string::npos ||
         line.find(" :\t") != std::string::npos || line.find("file  ") != std::string::npos;
}
