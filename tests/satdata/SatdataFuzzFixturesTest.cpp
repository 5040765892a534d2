#include <gtest/gtest.h>

#include "fuzz/TleFuzzInput.h"
#include "fuzz/XRITFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Inputs that once troubled a reader, replayed as the fuzz targets run them;
// the sanitizer build catches a bad access.
TEST(SatdataFuzzFixtures, EveryKeptInputReadsCleanly) {
  const struct {
    const char* name;
    bool (*entry)(const std::uint8_t*, std::size_t);
  } targets[] = {{"xrit_file", ReadXRITFileBytes},
                 {"data_definition", ParseDataDefinitionBytes},
                 {"seviri_prologue", ReadPrologueBytes},
                 {"tle", ReadTwoLineElementBytes}};
  for (const auto& target : targets) {
    const auto inputs = KeptFuzzInputs(target.name);
    EXPECT_FALSE(inputs.empty()) << target.name;
    for (const auto& [name, bytes] : inputs) {
      SCOPED_TRACE(std::string(target.name) + "/" + name);
      EXPECT_TRUE(target.entry(bytes.data(), bytes.size()));
    }
  }
}

}  // namespace
