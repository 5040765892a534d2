#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/platform/TempFolder.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }

  HKEY create(const std::string& subkey, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subkey, &key, disposition), ERROR_SUCCESS);
    return key;
  }
  void setDword(HKEY key, const std::string& name, DWORD v) {
    ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
  }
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
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST_F(RegistryTest, KeysAreCreatedWithTheirParentsAndNamesIgnoreCase) {
  DWORD disp = 0;
  HKEY key = create("Software\\Brenlow\\GVAR\\Station", &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(m_dir / "Brenlow/registry.db"));

  key = create("SOFTWARE\\brenlow\\Gvar\\station", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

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
  setDword(key, "Count", 0xDEADBEEF);
  const std::string text = "Grüße";
  ASSERT_EQ(RegSetValueEx(key, "Text", REG_SZ, text.data(), text.size()), ERROR_SUCCESS);
  const std::uint8_t blob[] = {0, 1, 2, 0, 255};
  ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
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
  ASSERT_EQ(RegQueryValueEx(key, "Count", &type, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);

  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Blob", "Count", "Empty", "Text"}));

  EXPECT_EQ(RegDeleteValue(key, "BLOB"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, "Blob"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, BadArgumentsGiveWindowsCodes) {
  HKEY key = create("Software\\Args");
  DWORD v = 1;
  EXPECT_EQ(RegSetValueEx(key, "Short", REG_DWORD, &v, 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(key, "Null", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(nullptr, "x", REG_DWORD, &v, 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "a", nullptr, nullptr), ERROR_INVALID_PARAMETER);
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
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\D"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\D\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "software\\d\\LEAF"), ERROR_SUCCESS);

  // The open handle must not reach a key created later under the same name.
  EXPECT_EQ(RegQueryValueEx(leaf, "V", nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY again = create("Software\\D\\Leaf");
  EXPECT_EQ(RegQueryValueEx(again, "V", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueEx(leaf, "V", REG_DWORD, "abcd", 4), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(leaf, "Child", &child, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(leaf);
  RegCloseKey(again);
}

TEST_F(RegistryTest, ThreadsWriteConcurrently) {
  HKEY key = create("Software\\Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([key, t] {
      for (DWORD i = 0; i < 50; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        DWORD v = i * 10 + t;
        RegSetValueEx(key, name, REG_DWORD, &v, sizeof v);
        HKEY sub = nullptr;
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
      HKEY k = nullptr;
      int failures = 0;
      if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Processes", &k, nullptr) != ERROR_SUCCESS) _exit(2);
      for (DWORD i = 0; i < kWrites; ++i) {
        DWORD v = i;
        std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
        if (RegSetValueEx(k, name, REG_DWORD, &v, sizeof v) != ERROR_SUCCESS) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  key = create("Software\\Processes");
  for (int c = 0; c < kChildren; ++c)
    for (DWORD i = 0; i < kWrites; ++i) EXPECT_EQ(getDword(key, "c" + std::to_string(c) + "_" + std::to_string(i)), i);
  RegCloseKey(key);
}

TEST_F(RegistryTest, UnwritableStoreGivesAnError) {
  std::filesystem::create_directories(m_dir / "ro");
  ScopedEnv env("XDG_CONFIG_HOME", m_dir / "ro/file-not-folder");
  std::FILE* f = std::fopen((m_dir / "ro/file-not-folder").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  RegistryReopenStore();
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\X", &key, nullptr), ERROR_CANTWRITE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\X", &key), ERROR_CANTREAD);
  RegistryReopenStore();
}

TEST_F(RegistryTest, DamagedStoreGivesAnErrorNotACrash) {
  std::filesystem::create_directories(m_dir / "Brenlow");
  std::FILE* f = std::fopen((m_dir / "Brenlow/registry.db").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 4096; ++i) std::fputc(i * 37 & 0xFF, f);
  std::fclose(f);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\X", &key, nullptr), ERROR_CANTWRITE);
  EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, "x", nullptr, nullptr), ERROR_CANTREAD);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(HKEY_CURRENT_USER, 0, &name), ERROR_CANTREAD);
}

}  // namespace
