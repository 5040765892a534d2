#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/MetafileFuzzInput.h"

namespace {

std::vector<std::filesystem::path> Inputs(const char* name) {
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / name;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Hostile metafiles and overlay vector files (fuzzer finds and hand-made
// ones), taken as the fuzz targets take them; the sanitizer build catches a
// bad access.
TEST(MetafileFuzzFixtures, EveryKeptInputIsReadAndPlayedWithinItsBytes) {
  struct Target {
    const char* folder;
    void (*take)(const std::uint8_t*, std::size_t);
  } targets[] = {
      {"emf", PlayEnhancedMetafileBytes},
      {"wmf", PlayWindowsMetafileBytes},
      {"dwf", [](const std::uint8_t* d, std::size_t n) { ReadOverlayVectorBytes(d, n); }},
  };
  for (const Target& t : targets) {
    const auto inputs = Inputs(t.folder);
    EXPECT_FALSE(inputs.empty()) << t.folder;
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.filename().string());
      const std::vector<std::uint8_t> bytes = Read(input);
      t.take(bytes.data(), bytes.size());
    }
  }
}

}  // namespace
