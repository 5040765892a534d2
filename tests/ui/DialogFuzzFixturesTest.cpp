#include <gtest/gtest.h>

#include "fuzz/AnimationFuzzInput.h"
#include "fuzz/ColourPaletteFuzzInput.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FuzzFixtures.h"

namespace {

// Frame stores kept from fuzzing (counts and entries beyond the file),
// opened, read and appended to as the fuzz target does.
TEST(AnimationFuzzFixtures, EveryKeptStoreOpensOrIsRefusedAndKeepsAFrameAddedToIt) {
  TempFolder dir;
  const auto inputs = KeptFuzzInputs("animation");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs)
    EXPECT_TRUE(RunAnimationStoreBytes(dir / "store.qva", bytes.data(), bytes.size())) << name;
}

// Registry values kept from fuzzing (wrong types, short values, repeated
// ranks), loaded as the overlay dialog loads the palette.
TEST(ColourPaletteFuzzFixtures, EveryKeptInputLoadsValidRanksAndSavesBackTheSame) {
  TempFolder dir;
  ScopedEnv env("XDG_CONFIG_HOME", dir.path());
  RegistryReopenStore();
  const auto inputs = KeptFuzzInputs("colour_palette");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs)
    EXPECT_TRUE(LoadColourPaletteFromBytes(bytes.data(), bytes.size())) << name;
  RegistryReopenStore();
}

}  // namespace
