/*
 * Turns the recorded deletions and failures into log lines, deletions first.
 */
#include "station/DeletedFiles.h"

#include <cstring>

std::vector<std::string> DeletedFiles::LogLines(const std::string& what) const {
  std::vector<std::string> lines;
  for (const std::string& path : deletedPaths) lines.push_back("Deleted " + what + " " + path);
  for (std::size_t i = 0; i < failedPaths.size(); ++i) {
    std::string line = "Could not delete " + what + " " + failedPaths[i];
    // An error of 0, or a path without an error entry, gives a line without a reason.
    if (i < failedErrors.size() && failedErrors[i] != 0) line += std::string(": ") + std::strerror(failedErrors[i]);
    lines.push_back(std::move(line));
  }
  return lines;
}
