#pragma once
// What a clean-up deleted and what it could not delete, for the event log:
// every deletion and every failure is named once.
#include <string>
#include <vector>

struct DeletedFiles {
  std::vector<std::string> deletedPaths;
  std::vector<std::string> failedPaths;
  // The system's error for each failed path, in the same order.
  std::vector<int> failedErrors;

  void Deleted(const std::string& path) { deletedPaths.push_back(path); }
  void Failed(const std::string& path, int error) {
    failedPaths.push_back(path);
    failedErrors.push_back(error);
  }
  // "Deleted <what> <path>" for each deletion, then "Could not delete <what>
  // <path>: <reason>" for each failure.
  std::vector<std::string> LogLines(const std::string& what) const;
};
