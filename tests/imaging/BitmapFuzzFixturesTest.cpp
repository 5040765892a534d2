#include <gtest/gtest.h>

#include "fuzz/BitmapFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Packed DIBs whose sizes once wrapped the size checks, run as the fuzz
// target runs them; the sanitizer build catches a bad access.
TEST(BitmapFuzzFixtures, EveryKeptInputEndsCleanly) {
  const auto inputs = KeptFuzzInputs("bitmap");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    RunBitmapBytes(bytes.data(), bytes.size());
  }
}

}  // namespace
