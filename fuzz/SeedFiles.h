#pragma once
// Writes a fuzz target's seed corpus: named byte strings as files in a folder.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using SeedList = std::vector<std::pair<std::string, std::vector<unsigned char>>>;

// The exit status of a seeds program: 0 when every file was written.
inline int WriteSeedFiles(const char* folder, const SeedList& seeds) {
  for (const auto& [name, bytes] : seeds) {
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return 1;
  }
  std::printf("%zu seeds\n", seeds.size());
  return 0;
}
