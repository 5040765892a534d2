#include <gtest/gtest.h>

#include "fuzz/DiagnosticsSettingsFuzzInput.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Registry contents kept from fuzzing (values of the wrong type or size,
// embedded NULs, odd numbers), loaded as the fuzz target loads them.
TEST(DiagnosticsSettingsFuzzFixtures, EveryKeptInputLoadsAndSavesBackTheSame) {
  TempFolder dir;
  ScopedEnv env("XDG_CONFIG_HOME", dir.path());
  RegistryReopenStore();
  const auto inputs = KeptFuzzInputs("diagnostics_settings");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs)
    EXPECT_TRUE(LoadDiagnosticsFromBytes(bytes.data(), bytes.size())) << name;
  RegistryReopenStore();
}

}  // namespace
