#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/ScanFuzzInput.h"
#include "tests/ingest/ScanTestSupport.h"

namespace {

// Hostile level 0 inputs (fuzzer crashes, short documentation blocks, texts
// longer than their block, samples past the data, cut streams), scanned as
// the fuzz target scans them; the sanitizer build catches a bad access.
TEST(ScanFuzzFixtures, EveryKeptInputScansToItsEnd) {
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / "scan";
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  TempFolder scratch;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::vector<BYTE> bytes = ReadWholeFile(input.string());
    EXPECT_TRUE(ScanLevel0Bytes(bytes.data(), bytes.size(), scratch.Path()));
  }
}

}  // namespace
