#pragma once
// A scratch folder for a fuzz target's files, made once per run and removed
// when the run ends.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::string& FuzzScratchFolderPath() {
  static std::string folder;
  return folder;
}

// Makes the folder (named after the target) or aborts the run.
inline const std::string& MakeFuzzScratchFolder(const std::string& target) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("halvane-" + target + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  FuzzScratchFolderPath() = buffer.data();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(FuzzScratchFolderPath(), ec);
  });
  return FuzzScratchFolderPath();
}
