#include <gtest/gtest.h>

#include "fuzz/MetafileFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Hostile metafiles and overlay vector files (fuzzer finds and hand-made
// ones), taken as the fuzz targets take them; the sanitizer build catches a
// bad access.
TEST(MetafileFuzzFixtures, EveryKeptInputIsReadAndPlayedWithinItsBytes) {
  struct Target {
    const char* name;
    void (*take)(const std::uint8_t*, std::size_t);
  } targets[] = {
      {"emf", PlayEnhancedMetafileBytes},
      {"wmf", PlayWindowsMetafileBytes},
      {"dwf", [](const std::uint8_t* d, std::size_t n) { ReadOverlayVectorBytes(d, n); }},
  };
  for (const Target& t : targets) {
    const auto inputs = KeptFuzzInputs(t.name);
    EXPECT_FALSE(inputs.empty()) << t.name;
    for (const auto& [name, bytes] : inputs) {
      SCOPED_TRACE(name);
      t.take(bytes.data(), bytes.size());
    }
  }
}

}  // namespace
