#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/SatdataArchiveFuzzInput.h"

namespace {

// Every stored record the factories write, and the hostile inputs the
// archive fuzz target once failed on, read as the target reads them; the
// sanitizer build catches a bad access.
TEST(SatdataArchiveFuzzFixtures, SeedsAndKeptInputsLoadWithoutHarm) {
  const auto seeds = SatdataArchiveSeeds();
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) LoadSatdataArchive(seed.data(), seed.size());

  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / "satdata_archive";
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::ifstream file(input, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LoadSatdataArchive(bytes.data(), bytes.size());
  }
}

}  // namespace
