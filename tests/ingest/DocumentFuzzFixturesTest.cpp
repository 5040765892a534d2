#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/DocumentFuzzInput.h"

namespace {

std::vector<std::vector<std::uint8_t>> Inputs(const char* name) {
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / name;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<std::uint8_t>> inputs;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Hostile headers and macro sets (fuzzer finds, counts and lengths beyond
// the bytes, scales beyond every integer) read as the fuzz targets read
// them; the sanitizer build catches a bad access.
TEST(DocumentFuzzFixtures, EveryKeptHeaderIsReadOrRefused) {
  const auto inputs = Inputs("document_header");
  ASSERT_FALSE(inputs.empty());
  for (const auto& bytes : inputs) ReadDocumentHeaderBytes(bytes.data(), bytes.size());
}

TEST(DocumentFuzzFixtures, EveryKeptMacroSetIsReadOrRefused) {
  const auto inputs = Inputs("macro_set");
  ASSERT_FALSE(inputs.empty());
  for (const auto& bytes : inputs) ReadMacroSetBytes(bytes.data(), bytes.size());
}

}  // namespace
