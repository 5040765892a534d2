/*
 * Runs three readers over the files kept for them, each reader with its own folder below the
 * fixtures path. A file passes when the reader returns true for its bytes, so an input that makes
 * a reader return false fails the test. A folder without regular files fails too, which keeps an
 * empty checkout from passing unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/XRITFuzzInput.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inputs that once broke a reader, replayed as the fuzz targets run them;
// the sanitizer build catches a bad access.
TEST(XRITFuzzFixtures, EveryKeptInputReadsCleanly) {
  const struct {
    const char* folder;
    bool (*entry)(const std::uint8_t*, std::size_t);
  } targets[] = {{"xrit_file", ReadXRITFileBytes},
                 {"data_definition", ParseDataDefinitionBytes},
                 {"seviri_prologue", ReadPrologueBytes}};
  for (const auto& target : targets) {
    const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / target.folder;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting makes every run replay the inputs in the
    // same sequence.
    std::sort(inputs.begin(), inputs.end());
    EXPECT_FALSE(inputs.empty()) << folder;
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.string());
      const std::vector<std::uint8_t> bytes = ReadAll(input);
      EXPECT_TRUE(target.entry(bytes.data(), bytes.size()));
    }
  }
}

}  // namespace
