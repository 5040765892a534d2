#include <gtest/gtest.h>

#include "fuzz/SatdataArchiveFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Every stored record the factories write, and the hostile inputs the
// archive fuzz target once failed on, read as the target reads them; the
// sanitizer build catches a bad access.
TEST(SatdataArchiveFuzzFixtures, SeedsAndKeptInputsLoadWithoutHarm) {
  const auto seeds = SatdataArchiveSeeds();
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) EXPECT_TRUE(LoadSatdataArchive(seed.data(), seed.size()));
  const auto inputs = KeptFuzzInputs("satdata_archive");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(LoadSatdataArchive(bytes.data(), bytes.size()));
  }
}

}  // namespace
