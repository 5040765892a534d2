/*
 * Checks that the settings writers and the safe file save return false while the disk is full, and
 * that the registry writes succeed once there is room. The fixture points XDG_CONFIG_HOME at a
 * temporary folder and reopens the registry store before and after the test, which itself reopens
 * it between the failing and the succeeding round.
 */
#include <gtest/gtest.h>

#include <memory>

#include "devices/receivers/ReceiverSettings.h"
#include "platform/files/SafeSave.h"
#include "platform/registry/Registry.h"
#include "satdata/CalibrationArray.h"
#include "satdata/GVARCalibration.h"
#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FullDisk.h"

namespace {

class SettingsOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryReopenStore();
    // The keys exist and the store's journal is emptied before the disk fills.
    for (const char* k : {kReceiverSettingsKey, "Software\\Planes", "Software\\Plane"}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, k, &key, nullptr), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    RegistryReopenStore();
  }
  // Runs before the members are destroyed, so the folder still exists during this reopening.
  void TearDown() override { RegistryReopenStore(); }

  // Must stay declared before m_env, whose initializer takes its path.
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST_F(SettingsOnAFullDisk, WritesReportFailure) {
  CQuorumLRD200BReceiverSettings receiver;
  CGVARCalibration calibration;
  CCalibrationArray planes;
  ASSERT_TRUE(planes.SetCalibration(0, std::make_unique<CGVARCalibration>()));
  {
    // Lives for this block only, so it is gone before the store is reopened.
    FullDisk full;
    EXPECT_FALSE(receiver.WriteToRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey));
    EXPECT_FALSE(calibration.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Plane"));
    EXPECT_FALSE(planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Planes"));
    const char text[] = "settings";
    EXPECT_FALSE(SaveFileSafely(m_dir / "saved.bin", text, sizeof text));
  }
  // With room again the same writes succeed.
  RegistryReopenStore();
  EXPECT_TRUE(receiver.WriteToRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey));
  EXPECT_TRUE(calibration.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Plane"));
  EXPECT_TRUE(planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Planes"));
}

}  // namespace
