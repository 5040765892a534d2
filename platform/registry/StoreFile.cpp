#include "platform/registry/StoreFile.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/log/PlatformLog.h"
#include "platform/registry/SqlStatement.h"

bool StoreHasLog(const std::string& path) {
  struct stat st;
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

namespace {

// The copy is the program's own, in a folder only it can reach; its schema
// is still not trusted to run anything.
bool copyIntoMemory(const std::string& copy, sqlite3* memory, std::string* why) {
  sqlite3* file = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(file);
    *why = "its private copy cannot be opened";
    return false;
  }
  sqlite3_db_config(file, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(file, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(file, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(file, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // An in-memory database takes a copy only of its own page size.
  int pageSize = 0;
  {
    SqlStatement size(file, "PRAGMA page_size");
    if (size.step() == SQLITE_ROW) pageSize = sqlite3_column_int(size.get(), 0);
  }
  sqlite3_exec(memory, ("PRAGMA page_size=" + std::to_string(pageSize)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_backup* backup = sqlite3_backup_init(memory, "main", file, "main");
  bool copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
  if (sqlite3_backup_finish(backup) != SQLITE_OK) copied = false;
  if (!copied) *why = sqlite3_errmsg(memory);
  sqlite3_close(file);
  return copied;
}

}  // namespace

bool CopyStoreWithLogInto(const std::string& path, sqlite3* memory, std::string* why) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvane-store-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    *why = "its newest changes lie in its write-ahead log, and no private copy of it can be made";
    return false;
  }
  const std::string copy = folder + "/registry.db";
  std::error_code ec;
  bool copied = false;
  if (fs::copy_file(path, copy, ec) && fs::copy_file(path + "-wal", copy + "-wal", ec)) {
    copied = copyIntoMemory(copy, memory, why);
  } else {
    *why = "its newest changes lie in its write-ahead log, and no private copy of it can be made (" + ec.message() +
           ")";
  }
  fs::remove_all(folder, ec);
  if (ec) PlatformLog("Could not remove the private copy " + folder + " of the settings store (" + ec.message() + ")");
  return copied;
}

namespace {

// The lock that a checkpoint holds while it copies the log into the file (the
// second of the log's locks in its shared memory).
constexpr int kCheckpointLock = 1;

// A sound file starts with SQLite's header and holds every page the header
// counts.
std::string damageOf(sqlite3_file* handle) {
  sqlite3_int64 size = 0;
  unsigned char header[100] = {};
  if (handle->pMethods->xFileSize(handle, &size) != SQLITE_OK || size < static_cast<sqlite3_int64>(sizeof header) ||
      handle->pMethods->xRead(handle, header, sizeof header, 0) != SQLITE_OK ||
      std::memcmp(header, "SQLite format 3", 16) != 0)
    return "it no longer holds a database";
  const auto bigEndian = [&](int at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | header[at + i];
    return v;
  };
  std::uint64_t pageSize = bigEndian(16, 2);
  if (pageSize == 1) pageSize = 65536;
  const auto bytes = static_cast<std::uint64_t>(size);
  // The page count is valid while the change counter matches its copy.
  const std::uint64_t pages = bigEndian(92, 4) == bigEndian(24, 4) ? bigEndian(28, 4) : 0;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || bytes % pageSize != 0 || bytes < pages * pageSize)
    return "it is cut short";
  return "";
}

bool inWalMode(sqlite3* db) {
  SqlStatement mode(db, "PRAGMA main.journal_mode");
  const auto* name =
      mode.step() == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)) : nullptr;
  return name && sqlite3_stricmp(name, "wal") == 0;
}

}  // namespace

StoreFileState JudgeStoreFile(sqlite3* db, std::string* why) {
  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK || !handle ||
      !handle->pMethods) {
    *why = "it no longer holds a database";
    return StoreFileState::damaged;
  }
  *why = damageOf(handle);
  if (why->empty()) return StoreFileState::whole;
  // A checkpoint writes the first page, with the new page count, before the
  // pages that extend the file, and holds the checkpoint lock while it copies:
  // holding that lock, the file is seen as no checkpoint leaves it. The lock
  // lies in the log's shared memory, which the connection has in WAL mode only.
  const sqlite3_io_methods* io = handle->pMethods;
  if (io->iVersion < 2 || !io->xShmLock || !inWalMode(db)) return StoreFileState::damaged;
  const int locked = io->xShmLock(handle, kCheckpointLock, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE);
  if (locked == SQLITE_BUSY) return StoreFileState::checkpointing;
  if (locked != SQLITE_OK) return StoreFileState::damaged;
  *why = damageOf(handle);
  io->xShmLock(handle, kCheckpointLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  return why->empty() ? StoreFileState::whole : StoreFileState::damaged;
}
