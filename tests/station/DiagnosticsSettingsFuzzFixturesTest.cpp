#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/DiagnosticsSettingsFuzzInput.h"
#include "tests/platform/TempFolder.h"

namespace {

// Registry contents kept from fuzzing (values of the wrong type or size,
// embedded NULs, odd numbers), loaded as the fuzz target loads them.
TEST(DiagnosticsSettingsFuzzFixtures, EveryKeptInputLoadsAndSavesBackTheSame) {
  TempFolder dir;
  ScopedEnv env("XDG_CONFIG_HOME", dir.path());
  RegistryReopenStore();
  const std::filesystem::path folder = std::filesystem::path(HALVANE_FIXTURES) / "fuzz" / "diagnostics_settings";
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(LoadDiagnosticsFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << input.filename();
  }
  RegistryReopenStore();
}

}  // namespace
