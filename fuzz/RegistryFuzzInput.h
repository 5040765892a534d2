#pragma once
// Opens bytes as the settings store (registry.db) and drives the registry
// helpers and the settings that read themselves over it, as the program
// does at start-up, then deletes key trees. Whatever the file holds, every
// call must end with an error code or a value, never a crash or a hang.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/receivers/ReceiverSettings.h"
#include "platform/registry/Registry.h"
#include "satdata/CalibrationArray.h"
#include "satdata/GVARCalibration.h"
#include "satdata/overlays/Overlays.h"
#include "station/RegistryHelpers.h"

namespace registry_fuzz {

// Walks a key's subkeys and values, a bounded number of them.
inline void Walk(HKEY key, int depth, int* budget) {
  std::string name;
  for (DWORD i = 0; *budget > 0 && RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i, --*budget) {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    RegQueryValueEx(key, name, &type, &data);
  }
  // The same values in one pass, and written back as they were listed.
  std::vector<RegistryValue> values;
  if (*budget > 0 && RegEnumValues(key, 64, 1 << 12, 1 << 16, &values) == ERROR_SUCCESS) {
    std::erase_if(values, [](const RegistryValue& v) { return v.oversized; });
    RegReplaceValues(key, values);
    --*budget;
  }
  if (depth >= 8) return;
  // The subkeys in one pass, and each one opened.
  std::vector<std::string> names;
  std::size_t omitted = 0;
  if (*budget > 0 && RegEnumKeys(key, 64, &names, &omitted) == ERROR_SUCCESS) {
    --*budget;
    for (const std::string& n : names) {
      HKEY child = nullptr;
      if (RegOpenKeyEx(key, n, &child) == ERROR_SUCCESS) RegCloseKey(child);
    }
  }
  for (DWORD i = 0; *budget > 0 && RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i, --*budget) {
    HKEY child = nullptr;
    if (RegOpenKeyEx(key, name, &child) != ERROR_SUCCESS) continue;
    Walk(child, depth + 1, budget);
    RegCloseKey(child);
  }
}

}  // namespace registry_fuzz

// The store lives in folder/Brenlow/registry.db; XDG_CONFIG_HOME is pointed
// at folder for the call. False only when the file could not be written.
inline bool RunRegistryStoreBytes(const std::uint8_t* data, std::size_t size, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(folder + "/Brenlow", ec);
  fs::create_directories(folder + "/Brenlow", ec);
  {
    std::ofstream out(folder + "/Brenlow/registry.db", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  RegistryReopenStore();

  int budget = 2000;
  registry_fuzz::Walk(HKEY_CURRENT_USER, 0, &budget);
  HKEY station = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Station", &station, nullptr, true) ==
      ERROR_SUCCESS) {
    DWORD word = 0;
    std::string text;
    std::uint8_t block[16];
    RegistryReadDword(station, "Maxidleblocks", &word, 300);
    RegistryReadString(station, "Level 0 folder", &text, "Data/GVAR");
    RegistryReadBinary(station, "Block", block, sizeof block);
    RegCloseKey(station);
  }
  {
    // As a save writes them: in one transaction.
    RegistryTransaction transaction;
    for (int type : {1, 6, 9}) {
      auto receiver = CreateReceiverSettings(type);
      receiver->ReadFromRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey, true);
      receiver->WriteToRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey);
    }
    transaction.Commit();
  }
  COverlays overlays;
  overlays.ReadFromRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey, true);
  overlays.WriteToRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey);
  CCalibrationArray planes;
  planes.SetCalibration(0, std::make_unique<CGVARCalibration>());
  planes.ReadFromRegistry(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Calibration", false);
  planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Calibration");
  RegistryFlushStore();
  RegistryDeleteKeyTree(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR");
  RegistryDeleteKeyTree(HKEY_CURRENT_USER, "Software");
  RegistryReopenStore();
  return true;
}
