/*
 * Checks the registry helpers on a store kept in a temporary folder. Reading a number or a text
 * that is missing or has the wrong type hands out the caller's default, returns an error code and
 * stores the default, so the next read succeeds. Binary reads have no default: they need the exact
 * type and size and otherwise fail without storing anything. The fixture opens one key for the
 * value tests, while the tests on whole keys use paths of their own.
 */
#include "station/RegistryHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform/TempFolder.h"

namespace {

// The environment variable is set when the members are built, so the reopening in SetUp already
// finds the temporary folder. TearDown closes the key before it reopens the store the handle
// belongs to.
class RegistryHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryReopenStore();
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Test", &m_key, nullptr, true), 0);
  }
  void TearDown() override {
    RegCloseKey(m_key);
    RegistryReopenStore();
  }

  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
  HKEY m_key = nullptr;
};

// Keeps the state in memory, so the check box helpers can be tested without a window.
struct FakeCheckBox : ICheckBoxState {
  int state = -1;
  int GetCheck() const override { return state; }
  void SetCheck(int s) override { state = s; }
};

TEST_F(RegistryHelpersTest, OpenKeyReportsDisposition) {
  HKEY key = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\New", &key, &disp, false), ERROR_FILE_NOT_FOUND);
  // The status REG_CREATED_NEW_KEY also shows that the failed call before, without the create
  // flag, left no key behind.
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\New", &key, &disp, true), 0);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  disp = 0;
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\New", &key, &disp, false), 0);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\New", nullptr, &disp, true), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryHelpersTest, MissingValuesAreWrittenBackWithTheirDefault) {
  DWORD v = 0;
  EXPECT_EQ(RegistryReadDword(m_key, "Gain", &v, 10), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(v, 10u);
  v = 0;
  // The default is 99 this time, so reading 10 proves that the first call stored its own default.
  EXPECT_EQ(RegistryReadDword(m_key, "Gain", &v, 99), 0);
  EXPECT_EQ(v, 10u);

  std::string s;
  EXPECT_EQ(RegistryReadString(m_key, "Folder", &s, "/data"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(s, "/data");
  s.clear();
  EXPECT_EQ(RegistryReadString(m_key, "Folder", &s, "other"), 0);
  EXPECT_EQ(s, "/data");

  EXPECT_EQ(RegistryReadDword(m_key, "Gain", nullptr, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistryReadString(m_key, "Folder", nullptr, ""), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryHelpersTest, ValuesOfTheWrongTypeOrSizeReadAsTheDefault) {
  // The text "12" is not converted to a number: the type is wrong, so the read gives the default
  // 7.
  ASSERT_EQ(RegistryWriteString(m_key, "Gain", "12"), 0);
  DWORD v = 0;
  EXPECT_EQ(RegistryReadDword(m_key, "Gain", &v, 7), ERROR_INVALID_DATA);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(RegistryReadDword(m_key, "Gain", &v, 8), 0);  // the default replaced the bad value
  EXPECT_EQ(v, 7u);

  // Three binary bytes, wrong both in type and in size for a DWORD.
  ASSERT_EQ(RegistryWriteBinary(m_key, "Odd", "abc", 3), 0);
  EXPECT_EQ(RegistryReadDword(m_key, "Odd", &v, 5), ERROR_INVALID_DATA);
  EXPECT_EQ(v, 5u);

  ASSERT_EQ(RegistryWriteDword(m_key, "Name", 3), 0);
  std::string s;
  EXPECT_EQ(RegistryReadString(m_key, "Name", &s, "dflt"), ERROR_INVALID_DATA);
  EXPECT_EQ(s, "dflt");

  // A stored terminator ends the text.
  ASSERT_EQ(RegSetValueEx(m_key, "Zero", REG_SZ, "ab\0cd", 5), 0);
  EXPECT_EQ(RegistryReadString(m_key, "Zero", &s, ""), 0);
  EXPECT_EQ(s, "ab");
}

TEST_F(RegistryHelpersTest, BinaryNeedsExactTypeAndSize) {
  std::vector<std::uint8_t> stored(547, 0x5A);
  ASSERT_EQ(RegistryWriteBinary(m_key, "Table", stored.data(), 547), 0);
  // One byte longer than the stored value. Asking for 548 bytes must fail and leave the buffer
  // alone, and after the read of 547 the last byte must still be 0x11, which shows that nothing
  // was written past the end.
  std::vector<std::uint8_t> buf(548, 0x11);
  EXPECT_EQ(RegistryReadBinary(m_key, "Table", buf.data(), 548), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(548, 0x11));
  EXPECT_EQ(RegistryReadBinary(m_key, "Table", buf.data(), 547), 0);
  EXPECT_EQ(buf[546], 0x5A);
  EXPECT_EQ(buf[547], 0x11);

  ASSERT_EQ(RegistryWriteDword(m_key, "Word", 1), 0);
  DWORD d = 0;
  EXPECT_EQ(RegistryReadBinary(m_key, "Word", &d, 4), ERROR_INVALID_PARAMETER);  // not binary
  EXPECT_EQ(RegistryReadBinary(m_key, "Missing", &d, 4), ERROR_INVALID_PARAMETER);
  // Unlike the reads with a default, the failed binary read has not created the value.
  EXPECT_FALSE(RegistryValueExists(m_key, "Missing"));
  // Value names are found whatever their case: this one was stored as "Word".
  EXPECT_TRUE(RegistryValueExists(m_key, "word"));
  EXPECT_FALSE(RegistryValueExists(nullptr, "Word"));
  EXPECT_EQ(RegistryDeleteValue(m_key, "Word"), 0);
  EXPECT_FALSE(RegistryValueExists(m_key, "Word"));
}

TEST_F(RegistryHelpersTest, DeleteKeyTreeRemovesAllLevels) {
  // Branches of different depth. Opening with the create flag makes the levels above as well, so A
  // and B exist without being named on their own.
  for (const char* k : {"Software\\Tree\\A\\A1\\A11", "Software\\Tree\\A\\A2", "Software\\Tree\\B\\B1\\B11",
                        "Software\\Tree\\C"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, k, &key, nullptr, true), 0);
    RegistryWriteDword(key, "V", 1);
    RegCloseKey(key);
  }
  EXPECT_EQ(RegistryDeleteKeyTree(HKEY_CURRENT_USER, "Software\\Tree"), 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tree", &key), ERROR_FILE_NOT_FOUND);
  // The sibling is untouched, and an empty subkey never names the whole root.
  EXPECT_EQ(RegistryDeleteKeyTree(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
  // A lone backslash holds no key name either, so it is refused like the empty text.
  EXPECT_EQ(RegistryDeleteKeyTree(HKEY_CURRENT_USER, "\\"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Test", &key), 0);
  RegCloseKey(key);
}

TEST_F(RegistryHelpersTest, CheckBoxes) {
  FakeCheckBox box;
  box.state = 2;
  // A new key leaves the box as it is.
  EXPECT_EQ(RegistryReadCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", &box, "Show", 1), 0);
  EXPECT_EQ(box.state, 2);
  // An existing key without the value: the default, written back.
  EXPECT_EQ(RegistryReadCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", &box, "Show", 1), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(box.state, 1);
  box.state = 0;
  EXPECT_EQ(RegistryWriteCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", &box, "Show"), 0);
  // Set to something other than the stored 0, so that the 0 below must come from the registry. It
  // also differs from the default 1.
  box.state = 2;
  EXPECT_EQ(RegistryReadCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", &box, "Show", 1), 0);
  EXPECT_EQ(box.state, 0);
  EXPECT_EQ(RegistryReadCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", nullptr, "Show", 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistryWriteCheckBox(HKEY_CURRENT_USER, "Software\\Boxes", nullptr, "Show"), ERROR_INVALID_PARAMETER);
}

}  // namespace
