#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"
#include "satdata/CalibrationArray.h"
#include "satdata/GVARCalibration.h"
#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Stores that another program (or damage) has changed behind our back: the
// test edits registry.db directly with SQLite between our own calls.
class RegistryHostileStore : public ::testing::Test {
 protected:
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }

  HKEY create(const std::string& subkey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subkey, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // Runs SQL on the store file with our own connection closed.
  void tamper(const std::string& sql) {
    RegistryReopenStore();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "Brenlow/registry.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::int64_t count(const std::string& table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((m_dir / "Brenlow/registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  bool exists(const std::string& subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, subkey, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST_F(RegistryHostileStore, TreeDeletionEndsOnLoopsAndNamesThatCannotBeLookedUp) {
  RegCloseKey(create("Software\\Keep\\Me"));
  RegCloseKey(create("Software\\Tree\\A\\B"));
  // The root made a child of a key inside the tree, a key that names itself
  // its parent, and children named with a backslash and as bytes.
  tamper(
      "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'B') WHERE id = 1;"
      "INSERT INTO keys(parent, name) SELECT id, 'x\\y' FROM keys WHERE name = 'A';"
      "INSERT INTO keys(parent, name) SELECT id, x'00ff01' FROM keys WHERE name = 'A';"
      "INSERT INTO keys(id, parent, name) VALUES(900, 900, 'self');"
      "INSERT INTO keys(parent, name) VALUES(900, 'under self');");
  EXPECT_EQ(RegistryDeleteKeyTree(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_SUCCESS);
  EXPECT_FALSE(exists("Software\\Tree"));
  EXPECT_TRUE(exists("Software\\Keep\\Me"));
  // Only the tree went: the root, the other branch and the detached keys stay.
  EXPECT_EQ(count("keys"), 6);
}

TEST_F(RegistryHostileStore, RewritingSubkeysEndsWhateverTheirNames) {
  CCalibrationArray planes;
  ASSERT_TRUE(planes.SetCalibration(0, std::make_unique<CGVARCalibration>()));
  ASSERT_TRUE(planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Planes"));
  tamper(
      "INSERT INTO keys(parent, name) SELECT id, 'a\\b' FROM keys WHERE name = 'Planes';"
      "INSERT INTO keys(parent, name) SELECT id, x'ff' FROM keys WHERE name = 'Planes';");
  EXPECT_TRUE(planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Planes"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Planes", &key), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(key, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "0");
  EXPECT_EQ(RegEnumKeyEx(key, 1, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryHostileStore, SchemaObjectsInTheFileNeverRun) {
  RegCloseKey(create("Software\\T"));
  tamper(
      "PRAGMA recursive_triggers = ON;"
      "CREATE TRIGGER grow AFTER INSERT ON vals BEGIN"
      "  INSERT INTO vals(key, name, type, data) VALUES(NEW.key, NEW.name || 'x', 1, x'00');"
      "END;"
      "CREATE TRIGGER wipe AFTER UPDATE ON vals BEGIN DELETE FROM keys; END;"
      "CREATE VIEW v AS SELECT * FROM vals;");
  HKEY key = create("Software\\T");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegistryWriteDword(key, "Word", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegistryWriteDword(key, "Word", 2), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(RegistryReadDword(key, "Word", &v, 7), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  RegCloseKey(key);
  EXPECT_EQ(count("vals"), 1);
  EXPECT_TRUE(exists("Software\\T"));
}

// A value beyond the bound, whatever SQLite keeps it as, is measured by its
// bytes without being read, taken as missing and replaced; replacing it does
// not write its size over again into the store.
TEST_F(RegistryHostileStore, OversizedValuesAreTakenAsMissingAndReplaced) {
  struct Case {
    const char* what;
    const char* data;
  };
  const Case cases[] = {
      {"blob", "zeroblob(3000000)"},
      {"text", "CAST(zeroblob(3000000) AS TEXT)"},
      // Fewer characters than the bound, but more bytes.
      {"two-byte characters", "replace(hex(zeroblob(400000)), '0', char(233))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegCloseKey(create("Software\\Big"));
    tamper(std::string("DELETE FROM vals; INSERT INTO vals(key, name, type, data) SELECT id, 'Word', 4, ") + c.data +
           " FROM keys WHERE name = 'Big';");
    HKEY key = create("Software\\Big");
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(RegQueryValueEx(key, "Word", &type, &data), ERROR_FILE_NOT_FOUND);
    // Listed, but not read.
    std::vector<RegistryValue> listed;
    ASSERT_EQ(RegEnumValues(key, 10, 100, 1u << 30, &listed), ERROR_SUCCESS);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].oversized);
    EXPECT_TRUE(listed[0].data.empty());
    DWORD v = 0;
    EXPECT_EQ(RegistryReadDword(key, "Word", &v, 7), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(v, 7u);
    EXPECT_LT(fs::file_size(m_dir / "Brenlow/registry.db-wal"), 1000000u);
    EXPECT_EQ(RegQueryValueEx(key, "Word", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), 4u);
    RegCloseKey(key);
  }
  // Nor can one be written.
  HKEY key = create("Software\\Big");
  std::vector<std::uint8_t> huge(2u << 20);
  EXPECT_EQ(RegSetValueEx(key, "Huge", REG_BINARY, huge.data(), huge.size()), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryHostileStore, TablesOfAnotherShapeMakeADamagedStore) {
  RegCloseKey(create("Software\\X"));
  tamper("DROP TABLE vals; CREATE TABLE vals(a, b);");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\X", &key), ERROR_CANTREAD);
}

}  // namespace
