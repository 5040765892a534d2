// The store as other processes and the file system may leave it: held by
// another connection, locked against readers, read-only; and subkeys listed
// in one pass.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/HeldStore.h"

namespace {

class RegistryHeldStore : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryReopenStore();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Station", &key, nullptr), ERROR_SUCCESS);
    const DWORD v = 42;
    ASSERT_EQ(RegSetValueEx(key, "Stored", REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { RegistryReopenStore(); }

  std::string store() const { return m_dir / "Brenlow/registry.db"; }
  // The stored value as a fresh start reads it; -1 when it cannot be read.
  long readStored() {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Station", &key, nullptr) != ERROR_SUCCESS) return -1;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    const LONG rc = RegQueryValueEx(key, "Stored", &type, &data);
    RegCloseKey(key);
    DWORD v = 0;
    if (rc != ERROR_SUCCESS || data.size() != 4) return -1;
    std::memcpy(&v, data.data(), 4);
    return v;
  }
  LONG write(const char* name) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Station", &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    const DWORD v = 7;
    rc = RegSetValueEx(key, name, REG_DWORD, &v, sizeof v);
    RegCloseKey(key);
    return rc;
  }

  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
  ShortBusyTimeout m_timeout{200};
};

// Another process writing the store keeps no one from reading it; a write
// waits for it once, later ones give up at once until a transaction begins.
TEST_F(RegistryHeldStore, AStoreAnotherProcessWritesIsReadAndWritesWaitOnce) {
  HeldStore held(store(), HeldStore::writeLock);
  ASSERT_TRUE(held.Holding());
  RegistryReopenStore();
  const std::uint64_t waits = RegistryLockWaitsRunOut();
  EXPECT_EQ(readStored(), 42);
  EXPECT_EQ(RegistryGetStoreStatus().state, RegistryStoreStatus::usable);
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits);
  for (const char* name : {"A", "B", "C", "D"}) EXPECT_EQ(write(name), ERROR_SHARING_VIOLATION) << name;
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 1);
  {
    RegistryTransaction transaction;
    EXPECT_EQ(transaction.Status(), ERROR_SHARING_VIOLATION);
    for (const char* name : {"E", "F"}) EXPECT_EQ(write(name), ERROR_SHARING_VIOLATION) << name;
    EXPECT_EQ(RegistryFlushStore(), ERROR_CANTWRITE);
  }
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 2);
  held.Release();
  EXPECT_EQ(write("A"), ERROR_SUCCESS);
}

// A store nobody can read is not waited for by every call: it is tried again
// only by the next transaction (the next save).
TEST_F(RegistryHeldStore, AStoreLockedAgainstReadersIsReportedAndTriedAgainOnlyBySaves) {
  HeldStore held(store(), HeldStore::exclusiveRollback);
  ASSERT_TRUE(held.Holding());
  RegistryReopenStore();
  const std::uint64_t waits = RegistryLockWaitsRunOut();
  const std::uint64_t failures = RegistryReadFailures();
  EXPECT_EQ(readStored(), -1);
  EXPECT_EQ(readStored(), -1);
  EXPECT_EQ(write("A"), ERROR_CANTWRITE);
  const RegistryStoreStatus status = RegistryGetStoreStatus();
  EXPECT_EQ(status.state, RegistryStoreStatus::unreadable);
  EXPECT_EQ(status.path, store());
  EXPECT_EQ(status.reason, "database is locked");
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 1);
  EXPECT_GE(RegistryReadFailures(), failures + 3);

  held.Release();
  EXPECT_EQ(readStored(), -1);  // still remembered
  {
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
    EXPECT_EQ(write("A"), ERROR_SUCCESS);
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(readStored(), 42);
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 1);
}

// A store that cannot be written, as root meets it too: read, every change
// refused at once with 5, closed without complaint.
TEST_F(RegistryHeldStore, AReadOnlyStoreIsReadAndRefusesChanges) {
  struct Case {
    const char* what;
    bool folder;
  } cases[] = {{"immutable file", false}, {"immutable folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log folded in and removed, as after a clean exit (a read-only
    // connection leaves its empty log and index behind).
    RegistryCloseStore();
    for (const char* leftover : {"-wal", "-shm"}) std::filesystem::remove(store() + leftover);
    ImmutableFile locked(c.folder ? m_dir / "Brenlow" : store());
    if (!locked.Active()) GTEST_SKIP() << "the file system here does not take the immutable attribute";
    RegistryReopenStore();
    EXPECT_EQ(readStored(), 42);
    EXPECT_EQ(RegistryGetStoreStatus().state, RegistryStoreStatus::readOnly);
    EXPECT_EQ(write("Stored"), ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\New", &key, nullptr), ERROR_ACCESS_DENIED);
    {
      RegistryTransaction transaction;
      EXPECT_EQ(transaction.Status(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
  }
  RegistryReopenStore();
  EXPECT_EQ(write("Stored"), ERROR_SUCCESS);
}

// A transaction keeps all of its changes or none; one inside it joins it.
TEST_F(RegistryHeldStore, ATransactionKeepsAllOfItsChangesOrNone) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    {
      RegistryTransaction outer;
      ASSERT_EQ(outer.Status(), ERROR_SUCCESS);
      EXPECT_EQ(write("First"), ERROR_SUCCESS);
      {
        RegistryTransaction inner;
        EXPECT_EQ(write("Second"), ERROR_SUCCESS);
        EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
      }
      if (commit) {
        EXPECT_EQ(outer.Commit(), ERROR_SUCCESS);
        EXPECT_NE(write("Late"), ERROR_SUCCESS);
      }
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Station", &key), ERROR_SUCCESS);
    for (const char* name : {"First", "Second"})
      EXPECT_EQ(RegQueryValueEx(key, name, nullptr, nullptr), commit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(RegQueryValueEx(key, "Late", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
  }
}

// Listing subkeys in one pass gives what listing them one index at a time gives.
TEST_F(RegistryHeldStore, SubkeysListedInOnePassAreThoseListedOneByOne) {
  HKEY parent = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\List", &parent, nullptr), ERROR_SUCCESS);
  {
    RegistryTransaction transaction;
    for (const char* name : {"b", "A", "10", "2", "c\xc3\xa9", "Zed", "0"}) {
      HKEY child = nullptr;
      ASSERT_EQ(RegCreateKeyEx(parent, name, &child, nullptr), ERROR_SUCCESS);
      RegCloseKey(child);
    }
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
  }
  std::vector<std::string> oneByOne;
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(parent, i, &name) == ERROR_SUCCESS; ++i) oneByOne.push_back(name);
  ASSERT_EQ(oneByOne.size(), 7u);
  struct Case {
    std::size_t maxCount;
    std::size_t listed, omitted;
  } cases[] = {{100, 7, 0}, {7, 7, 0}, {3, 3, 4}, {0, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    std::vector<std::string> names;
    std::size_t omitted = 99;
    ASSERT_EQ(RegEnumKeys(parent, c.maxCount, &names, &omitted), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>(oneByOne.begin(), oneByOne.begin() + c.listed));
    EXPECT_EQ(omitted, c.omitted);
  }
  std::vector<std::string> names;
  EXPECT_EQ(RegEnumKeys(parent, 100, nullptr), ERROR_INVALID_PARAMETER);
  HKEY stale = nullptr;
  ASSERT_EQ(RegOpenKeyEx(parent, "b", &stale), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKey(parent, "b"), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeys(stale, 100, &names), ERROR_KEY_DELETED);
  RegCloseKey(stale);
  RegCloseKey(parent);
}

}  // namespace
