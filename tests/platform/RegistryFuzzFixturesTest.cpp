#include <gtest/gtest.h>

#include "fuzz/RegistryFuzzInput.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Damaged settings stores (a loop through the root, names that cannot be
// looked up, triggers), driven as the fuzz target drives them.
TEST(RegistryFuzzFixtures, EveryKeptStoreIsReadAndPrunedToItsEnd) {
  const auto inputs = KeptFuzzInputs("registry");
  ASSERT_FALSE(inputs.empty());
  TempFolder scratch;
  ScopedEnv config("XDG_CONFIG_HOME", scratch.path());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(RunRegistryStoreBytes(bytes.data(), bytes.size(), scratch.path()));
  }
  RegistryReopenStore();
}

}  // namespace
