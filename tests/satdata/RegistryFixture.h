#pragma once
// A registry store of its own in a temporary folder for each test, and
// readers of what a settings object left in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"

class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() : m_env("XDG_CONFIG_HOME", m_folder.path()) { RegistryReopenStore(); }
  ~RegistryFixture() override { RegistryReopenStore(); }
  std::string Text(const std::string& subkey, const std::string& name) {
    HKEY key = nullptr;
    if (RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, false) != ERROR_SUCCESS) return "<no key>";
    std::string text;
    LONG rc = RegistryReadString(key, name, &text, "<missing>");
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? text : "<missing>";
  }
  // The type and bytes of a value; type REG_NONE when it is missing.
  DWORD Value(const std::string& subkey, const std::string& name, std::vector<std::uint8_t>* data) {
    HKEY key = nullptr;
    data->clear();
    if (RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, false) != ERROR_SUCCESS) return REG_NONE;
    DWORD type = REG_NONE;
    if (RegQueryValueEx(key, name, &type, data) != ERROR_SUCCESS) type = REG_NONE;
    RegCloseKey(key);
    return type;
  }
  void Set(const std::string& subkey, const std::string& name, DWORD type, const void* data, std::size_t size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, true), ERROR_SUCCESS);
    RegSetValueEx(key, name, type, data, size);
    RegCloseKey(key);
  }

 private:
  TempFolder m_folder;
  ScopedEnv m_env;
};
