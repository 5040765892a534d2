/*
 * Drives the registry functions against a store file in a temporary folder, which each test
 * reaches through XDG_CONFIG_HOME. The tests follow one path: create or open a key, write, read or
 * enumerate through its handle, then close it, with a reopen of the store wherever the file rather
 * than memory must answer. The store belongs to the process and not to a test, so the fixture
 * reopens it on both sides of each one. Later tests turn to refused arguments, deleted keys,
 * several threads and processes at once, and stores that cannot be opened.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/platform/TempFolder.h"

namespace {

// GoogleTest builds the members before SetUp and destroys them after TearDown. The first reopen
// therefore happens with the variable already set, and the last one while the folder still exists.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed
  // creation is recorded and the test goes on with whatever handle came back. The caller closes
  // the key.
  HKEY create(const std::string& subkey, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subkey, &key, disposition), ERROR_SUCCESS);
    return key;
  }
  // ASSERT leaves only this helper when the write fails. The calling test is marked as failed but
  // runs on.
  void setDword(HKEY key, const std::string& name, DWORD v) {
    ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
  }
  // A missing value, a wrong type or a wrong size does not stop the test. The bytes are copied
  // only when there are exactly four, so anything else gives 0 without reading past the data.
  DWORD getDword(HKEY key, const std::string& name) {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(RegQueryValueEx(key, name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    DWORD v = 0;
    if (data.size() == 4) std::memcpy(&v, data.data(), 4);
    return v;
  }

  TempFolder m_dir;
  // Must stay below m_dir: members are initialised in the order of declaration, and this one takes
  // the folder's path.
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST_F(RegistryTest, KeysAreCreatedWithTheirParentsAndNamesIgnoreCase) {
  DWORD disp = 0;
  HKEY key = create("Software\\Brenlow\\GVAR\\Station", &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Creating the key is enough to make the file; no value has been written and nothing flushed
  // yet.
  EXPECT_TRUE(std::filesystem::exists(m_dir / "Brenlow/registry.db"));

  key = create("SOFTWARE\\brenlow\\Gvar\\station", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // Brenlow was never created by a call of its own. It exists as a parent of the first path, with
  // GVAR as its only subkey, so index 0 succeeds and index 1 ends the list.
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\BRENLOW", &parent), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(parent, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "GVAR");  // the spelling of the first creation
  EXPECT_EQ(RegEnumKeyEx(parent, 1, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(parent);

  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nobody", &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  HKEY key = create("Software\\T");
  // The top bit is set, so a value mangled by a signed conversion on its way through the store
  // would not compare equal.
  setDword(key, "Count", 0xDEADBEEF);
  const std::string text = "Grüße";
  ASSERT_EQ(RegSetValueEx(key, "Text", REG_SZ, text.data(), text.size()), ERROR_SUCCESS);
  // Starts with a zero byte and holds another in the middle: handled as a C string it would come
  // back empty.
  const std::uint8_t blob[] = {0, 1, 2, 0, 255};
  ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  // A null pointer is accepted because the size is 0; with a size of 4 the same call is refused,
  // as BadArgumentsGiveWindowsCodes checks.
  ASSERT_EQ(RegSetValueEx(key, "Empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  RegCloseKey(key);
  RegistryReopenStore();  // read back from the file, not from memory
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\t", &key), ERROR_SUCCESS);

  EXPECT_EQ(getDword(key, "COUNT"), 0xDEADBEEFu);
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(RegQueryValueEx(key, "text", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(data.begin(), data.end()), text);
  ASSERT_EQ(RegQueryValueEx(key, "Blob", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(data, std::vector<std::uint8_t>(blob, blob + sizeof blob));
  ASSERT_EQ(RegQueryValueEx(key, "Empty", &type, &data), ERROR_SUCCESS);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(RegQueryValueEx(key, "Absent", &type, &data), ERROR_FILE_NOT_FOUND);

  // Rewriting under another spelling replaces the value (and its type).
  ASSERT_EQ(RegSetValueEx(key, "count", REG_SZ, "x", 1), ERROR_SUCCESS);
  // Without a data pointer the query gives the type alone.
  ASSERT_EQ(RegQueryValueEx(key, "Count", &type, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);

  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  // The names come back sorted, not in the order Count, Text, Blob, Empty in which they were
  // written. Writing to "count" kept the first spelling, "Count".
  EXPECT_EQ(names, (std::vector<std::string>{"Blob", "Count", "Empty", "Text"}));

  EXPECT_EQ(RegDeleteValue(key, "BLOB"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, "Blob"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// The one-pass listing gives what the value-by-value road gives, within the
// caller's bounds.
TEST_F(RegistryTest, ValuesOfAKeyListedInOnePassAreThoseReadOneByOne) {
  HKEY key = create("Software\\List");
  // The names mix upper and lower case, non-ASCII letters and slashes, and one value is empty, so
  // that both roads must agree on order and content in the awkward cases too.
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"b", "second"}, {"A", "first"}, {"c", ""}, {"Grüße", "ä"}, {"/d/GVS1.tmp", "/d/GV_13_1.gl0"}};
  for (const auto& [name, text] : strings) ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, text.data(), text.size()), 0);
  setDword(key, "Word", 0xCAFEF00D);
  const std::uint8_t blob[] = {0, 1, 2, 0, 255};
  ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "Empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  const std::string long_(300, 'x');
  ASSERT_EQ(RegSetValueEx(key, "Long", REG_SZ, long_.data(), long_.size()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, std::string(300, 'n'), REG_SZ, "v", 1), ERROR_SUCCESS);

  std::vector<RegistryValue> plain;
  std::string name;
  for (DWORD i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i) {
    RegistryValue v;
    v.name = name;
    ASSERT_EQ(RegQueryValueEx(key, name, &v.type, &v.data), ERROR_SUCCESS);
    plain.push_back(v);
  }
  // Five strings, then Word, Blob, Empty, Long and the value with the 300-character name. Without
  // this check two equally short lists would pass as equal.
  ASSERT_EQ(plain.size(), 10u);

  std::vector<RegistryValue> listed;
  // A value the call cannot give here, so the 0 expected below must have been written by it.
  std::size_t omitted = 99;
  ASSERT_EQ(RegEnumValues(key, 100, 1000, 1000, &listed, &omitted), ERROR_SUCCESS);
  EXPECT_EQ(omitted, 0u);
  ASSERT_EQ(listed.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(listed[i].name, plain[i].name);
    EXPECT_EQ(listed[i].type, plain[i].type) << plain[i].name;
    EXPECT_EQ(listed[i].data, plain[i].data) << plain[i].name;
    EXPECT_FALSE(listed[i].oversized);
  }

  // Bounds: the count (the rest counted), the name and the data.
  ASSERT_EQ(RegEnumValues(key, 4, 200, 200, &listed, &omitted), ERROR_SUCCESS);
  EXPECT_EQ(omitted, 6u);
  ASSERT_EQ(listed.size(), 4u);
  ASSERT_EQ(RegEnumValues(key, 100, 200, 200, &listed), ERROR_SUCCESS);
  ASSERT_EQ(listed.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // With bounds of 200, both the value Long (300 bytes of data) and the one with the
    // 300-character name are oversized. They stay in the list, marked, with the name cut to 200
    // and the data left out.
    const bool oversized = plain[i].name.size() > 200 || plain[i].data.size() > 200;
    EXPECT_EQ(listed[i].oversized, oversized) << plain[i].name;
    EXPECT_EQ(listed[i].name, plain[i].name.substr(0, 200));
    if (oversized) EXPECT_TRUE(listed[i].data.empty());
  }
  EXPECT_EQ(RegEnumValues(key, 100, 200, 200, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValues(nullptr, 100, 200, 200, &listed), ERROR_INVALID_HANDLE);
  RegCloseKey(key);
  HKEY empty = create("Software\\Empty");
  // The vector was filled by earlier calls, so a key without values must clear it rather than
  // leave it alone.
  ASSERT_EQ(RegEnumValues(empty, 100, 200, 200, &listed, &omitted), ERROR_SUCCESS);
  EXPECT_TRUE(listed.empty());
  RegCloseKey(empty);
}

TEST_F(RegistryTest, ReplacingValuesChangesAllOrNothing) {
  HKEY key = create("Software\\Replace");
  setDword(key, "Old", 1);
  setDword(key, "Kept", 2);
  const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // "kept" matches the existing "Kept" but brings a new spelling, type and content, and all three
  // replace the old ones. Old is not in the list and so disappears.
  std::vector<RegistryValue> values = {{"kept", REG_SZ, text("new"), false}, {"Other", REG_SZ, text("x"), false}};
  ASSERT_EQ(RegReplaceValues(key, values), ERROR_SUCCESS);
  std::vector<RegistryValue> listed;
  ASSERT_EQ(RegEnumValues(key, 100, 100, 100, &listed), ERROR_SUCCESS);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "kept");
  EXPECT_EQ(listed[0].data, text("new"));
  EXPECT_EQ(listed[1].name, "Other");

  // An entry that could not be stored, or a store that cannot be written,
  // leaves every value as it was.
  const std::vector<std::vector<RegistryValue>> refused = {
      {{"fine", REG_SZ, text("y"), false}, {"Short", REG_DWORD, {1, 2}, false}},
      {{"fine", REG_SZ, text("y"), false}, {std::string(16384, 'n'), REG_SZ, {}, false}},
      {{"fine", REG_SZ, text("y"), false}, {"cut", REG_SZ, {}, true}}};
  for (const auto& r : refused) EXPECT_EQ(RegReplaceValues(key, r), ERROR_INVALID_PARAMETER);
  // An empty list would delete every value, so the two still listed afterwards show that the
  // failed call removed nothing. The failure has to be switched off again before the next
  // replacement, which must succeed.
  RegistrySetWriteFailure(ERROR_DISK_FULL);
  EXPECT_EQ(RegReplaceValues(key, {}), ERROR_DISK_FULL);
  RegistrySetWriteFailure(ERROR_SUCCESS);
  ASSERT_EQ(RegEnumValues(key, 100, 100, 100, &listed), ERROR_SUCCESS);
  EXPECT_EQ(listed.size(), 2u);
  ASSERT_EQ(RegReplaceValues(key, {}), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumValues(key, 100, 100, 100, &listed), ERROR_SUCCESS);
  EXPECT_TRUE(listed.empty());
  RegCloseKey(key);
}

// A copy of registry.db alone (a backup) holds what was written once the log
// is folded in, and so does the file after the store is closed.
TEST_F(RegistryTest, FlushingAndClosingLeaveEveryValueInTheStoreFileItself) {
  // Copies the database file without its log and asks SQLite through a separate connection. If the
  // table itself is still only in the log, the statement cannot be prepared, the step gives no row
  // and the answer is false.
  const auto copyHolds = [&](const char* name) {
    std::filesystem::copy_file(m_dir / "Brenlow/registry.db", m_dir / "copy.db",
                               std::filesystem::copy_options::overwrite_existing);
    // A log left beside an earlier copy must not be read together with the new one.
    std::filesystem::remove(m_dir / "copy.db-wal");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((m_dir / "copy.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM vals WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    const bool holds = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return holds;
  };
  HKEY key = create("Software\\Backup");
  setDword(key, "First", 1);
  EXPECT_FALSE(copyHolds("First"));  // still in the log only
  EXPECT_EQ(RegistryFlushStore(), ERROR_SUCCESS);
  EXPECT_TRUE(copyHolds("First"));
  setDword(key, "Second", 2);
  EXPECT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
  EXPECT_TRUE(copyHolds("Second"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "Brenlow/registry.db-wal"));
  // The store opens again when next used.
  EXPECT_EQ(getDword(key, "Second"), 2u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, BadArgumentsGiveWindowsCodes) {
  HKEY key = create("Software\\Args");
  DWORD v = 1;
  // A REG_DWORD takes exactly four bytes; two are refused even though the pointer is good.
  EXPECT_EQ(RegSetValueEx(key, "Short", REG_DWORD, &v, 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(key, "Null", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(nullptr, "x", REG_DWORD, &v, 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "a", nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // One path component of 256 characters is too long. The enumerations below use key again, so
  // they rely on the refused call leaving the handle as it was.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(256, 'k'), &key, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(key, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyEx(key, 0, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletionRefusesKeysWithSubkeysAndStalesHandles) {
  HKEY leaf = create("Software\\D\\Leaf");
  setDword(leaf, "V", 1);
  // D still holds Leaf, and deletion does not take subkeys along.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\D"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\D\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "software\\d\\LEAF"), ERROR_SUCCESS);

  // The open handle must not reach a key created later under the same name.
  EXPECT_EQ(RegQueryValueEx(leaf, "V", nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY again = create("Software\\D\\Leaf");
  // The new Leaf starts empty: V went with the old key and does not come back with the name.
  EXPECT_EQ(RegQueryValueEx(again, "V", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // Four bytes are a valid DWORD, so only the stale handle can be the reason for the refusal.
  EXPECT_EQ(RegSetValueEx(leaf, "V", REG_DWORD, "abcd", 4), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(leaf, "Child", &child, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(leaf);
  RegCloseKey(again);
}

TEST_F(RegistryTest, ThreadsWriteConcurrently) {
  HKEY key = create("Software\\Threads");
  std::vector<std::thread> threads;
  // All four threads share one handle, but each writes names of its own, so no write may replace
  // another. The results are not checked in the threads: a lost write shows when all 200 values
  // are read back. Thread 2 at i = 7 writes 72 to t2_7.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([key, t] {
      for (DWORD i = 0; i < 50; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        DWORD v = i * 10 + t;
        RegSetValueEx(key, name, REG_DWORD, &v, sizeof v);
        HKEY sub = nullptr;
        // The first pass creates the subkey and the other 49 open it, which mixes key creation
        // with the value writes of the other threads.
        if (RegCreateKeyEx(key, "Sub" + std::to_string(t), &sub, nullptr) == ERROR_SUCCESS) RegCloseKey(sub);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (DWORD i = 0; i < 50; ++i) EXPECT_EQ(getDword(key, "t" + std::to_string(t) + "_" + std::to_string(i)), i * 10 + t);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ProcessesShareTheStore) {
  HKEY key = create("Software\\Processes");
  RegCloseKey(key);
  constexpr int kChildren = 4, kWrites = 30;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens a key handle of its own and reports through its exit code: 2 when the key
      // cannot be opened, 1 when any write failed, 0 otherwise.
      HKEY k = nullptr;
      int failures = 0;
      if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Processes", &k, nullptr) != ERROR_SUCCESS) _exit(2);
      for (DWORD i = 0; i < kWrites; ++i) {
        DWORD v = i;
        std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
        if (RegSetValueEx(k, name, REG_DWORD, &v, sizeof v) != ERROR_SUCCESS) ++failures;
      }
      // _exit skips destructors and exit handlers, so the child does not run the cleanup of the
      // fixture objects it inherited from the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  key = create("Software\\Processes");
  for (int c = 0; c < kChildren; ++c)
    for (DWORD i = 0; i < kWrites; ++i) EXPECT_EQ(getDword(key, "c" + std::to_string(c) + "_" + std::to_string(i)), i);
  RegCloseKey(key);
}

TEST_F(RegistryTest, UnwritableStoreGivesAnError) {
  std::filesystem::create_directories(m_dir / "ro");
  // The variable names a regular file, under which no folder can be made. Unlike permission bits,
  // this stops root as well.
  ScopedEnv env("XDG_CONFIG_HOME", m_dir / "ro/file-not-folder");
  std::FILE* f = std::fopen((m_dir / "ro/file-not-folder").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  RegistryReopenStore();
  HKEY key = nullptr;
  // The same unusable store gives a write error to the call that would create and a read error to
  // the one that only opens.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\X", &key, nullptr), ERROR_CANTWRITE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\X", &key), ERROR_CANTREAD);
  RegistryReopenStore();
}

TEST_F(RegistryTest, DamagedStoreGivesAnErrorNotACrash) {
  std::filesystem::create_directories(m_dir / "Brenlow");
  std::FILE* f = std::fopen((m_dir / "Brenlow/registry.db").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The bytes run 0, 37, 74 and so on, wrapping at 256, so the seventh step gives 259 & 0xFF = 3.
  // They do not begin with SQLite's header text. The file must not be empty, since SQLite takes an
  // empty file for a new database.
  for (int i = 0; i < 4096; ++i) std::fputc(i * 37 & 0xFF, f);
  std::fclose(f);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\X", &key, nullptr), ERROR_CANTWRITE);
  // The predefined root needs no opening, so these reads meet the damaged file directly and must
  // not report a missing value or an empty list.
  EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, "x", nullptr, nullptr), ERROR_CANTREAD);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(HKEY_CURRENT_USER, 0, &name), ERROR_CANTREAD);
}

}  // namespace
