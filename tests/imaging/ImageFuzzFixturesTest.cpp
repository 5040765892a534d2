#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/ImageFuzzInput.h"
#include "tests/imaging/ImageFileSupport.h"

namespace {

// Inputs that once broke a decoder, decoded as the fuzz target decodes them;
// the sanitizer build catches a bad access. Each is refused or decoded, never more.
TEST(ImageFuzzFixtures, EveryKeptInputIsDecodedOrRefused) {
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / "image";
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::vector<unsigned char> bytes = ReadFileBytes(input.string());
    DecodePictureBytes(bytes.data(), bytes.size());
  }
}

}  // namespace
