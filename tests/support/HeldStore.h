#pragma once
// The settings store as another process may hold it (a backup tool, an
// operator's sqlite3 session): a second SQLite connection that keeps a lock
// on registry.db until released; a shorter wait for such locks than the
// program's 10 s; and a file or folder made immutable, which stops root too.
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/registry/Registry.h"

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

// The immutable attribute (chattr +i) on a file or folder while it lives:
// nothing may change it, not even root. Made() is false where the file
// system or the process's rights do not allow it.
class Immutable {
 public:
  explicit Immutable(const std::string& path) : m_path(path) { m_made = Set(true); }
  ~Immutable() {
    if (m_made) Set(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool Made() const { return m_made; }

 private:
  bool Set(bool on) {
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::string m_path;
  bool m_made = false;
};
