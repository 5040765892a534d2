#include <gtest/gtest.h>

#include "fuzz/ImageFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Inputs that once broke a decoder, decoded as the fuzz target decodes them;
// the sanitizer build catches a bad access. Each is refused or decoded, never more.
TEST(ImageFuzzFixtures, EveryKeptInputIsDecodedOrRefused) {
  const auto inputs = KeptFuzzInputs("image");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    DecodePictureBytes(bytes.data(), bytes.size());
  }
}

}  // namespace
