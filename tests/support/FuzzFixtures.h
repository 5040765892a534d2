#pragma once
// Inputs that once troubled a fuzz target, kept in tests/fixtures/fuzz/<name>/
// and replayed by the suite through the target's own entry function.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Each kept input of the named target, in name order, with its bytes.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> KeptFuzzInputs(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / name;
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    inputs.emplace_back(path.filename().string(),
                        std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return inputs;
}
