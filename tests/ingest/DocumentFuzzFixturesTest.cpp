#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/DocumentFuzzInput.h"
#include "fuzz/EnhancementFuzzInput.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FuzzFixtures.h"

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

// Enhancement files with settings no operator can make (clip shares that
// are not finite or below zero, centres and contrasts at the ends of 32
// bits, limits beyond the grey levels) are refused whole, and an
// enhancement read before keeps its settings.
TEST(DocumentFuzzFixtures, EveryKeptEnhancementFileIsRefusedAndLeavesTheEarlierOne) {
  const auto inputs = KeptFuzzInputs("enhancement");
  ASSERT_FALSE(inputs.empty());
  TempFolder folder;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadEnhancementBytes(bytes.data(), bytes.size()));
    CEnhancement e;
    e.channels[0].clipPercentage = 1.5;
    e.channels[0].centre = 7;
    const CEnhancement before = e;
    std::ofstream(folder / "x.enh", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(e.Load(folder / "x.enh"));
    EXPECT_EQ(e.channels[0].clipPercentage, before.channels[0].clipPercentage);
    EXPECT_EQ(e.channels[0].centre, before.channels[0].centre);
    EXPECT_EQ(e.channels[1].stretchTable, before.channels[1].stretchTable);
  }
}

}  // namespace
