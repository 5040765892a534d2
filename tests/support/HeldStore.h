#pragma once
// The settings store as another process may hold it (a backup tool, an
// operator's sqlite3 session): a second SQLite connection that keeps a lock
// on registry.db until released, and a shorter wait for such locks than the
// program's 10 s.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/ImmutableFile.h"

class HeldStore {
 public:
  enum Hold {
    // A write transaction on a store in WAL mode: readers go on.
    writeLock,
    // An exclusive lock on a store turned back to a rollback journal: no one
    // else can read it.
    exclusiveRollback,
  };

  // Our own connection is closed first, as another process would find the store.
  HeldStore(const std::string& path, Hold hold) {
    RegistryCloseStore();
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) return;
    const char* sql = hold == writeLock ? "BEGIN IMMEDIATE; INSERT INTO keys(parent, name) VALUES(1, 'held');"
                                        : "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;"
                                          " INSERT INTO keys(parent, name) VALUES(1, 'held');";
    m_holding = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~HeldStore() { Release(); }
  HeldStore(const HeldStore&) = delete;
  HeldStore& operator=(const HeldStore&) = delete;

  bool Holding() const { return m_holding; }
  // Lets go without changing anything.
  void Release() {
    if (m_db) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
    m_holding = false;
  }

 private:
  sqlite3* m_db = nullptr;
  bool m_holding = false;
};

// Waits for another connection's lock last this long while it lives.
class ShortBusyTimeout {
 public:
  explicit ShortBusyTimeout(int milliseconds) { RegistrySetBusyTimeout(milliseconds); }
  ~ShortBusyTimeout() { RegistrySetBusyTimeout(0); }
  ShortBusyTimeout(const ShortBusyTimeout&) = delete;
  ShortBusyTimeout& operator=(const ShortBusyTimeout&) = delete;
};
