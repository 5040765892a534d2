#include <gtest/gtest.h>

#include "fuzz/ScanFuzzInput.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Hostile level 0 inputs (fuzzer crashes, short documentation blocks, texts
// longer than their block, samples past the data, cut streams), scanned as
// the fuzz target scans them; the sanitizer build catches a bad access.
TEST(ScanFuzzFixtures, EveryKeptInputScansToItsEnd) {
  const auto inputs = KeptFuzzInputs("scan");
  ASSERT_FALSE(inputs.empty());
  TempFolder scratch;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ScanLevel0Bytes(bytes.data(), bytes.size(), scratch.Path()));
  }
}

}  // namespace
