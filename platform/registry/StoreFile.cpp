#include "platform/registry/StoreFile.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/log/PlatformLog.h"
#include "platform/registry/SqlStatement.h"
#include "platform/registry/StoreLog.h"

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

// What the file's header and length say of it.
struct FileShape {
  std::uint64_t bytes = 0;
  std::uint64_t pageSize = 0;  // 0 when the file holds no database header
  std::uint64_t pages = 0;     // the page count the header gives
};

bool shapeOf(sqlite3_file* handle, FileShape* shape) {
  sqlite3_int64 size = 0;
  if (handle->pMethods->xFileSize(handle, &size) != SQLITE_OK || size < 0) return false;
  *shape = FileShape{};
  shape->bytes = static_cast<std::uint64_t>(size);
  unsigned char header[100] = {};
  if (size < static_cast<sqlite3_int64>(sizeof header) ||
      handle->pMethods->xRead(handle, header, sizeof header, 0) != SQLITE_OK ||
      std::memcmp(header, "SQLite format 3", 16) != 0)
    return true;
  const auto bigEndian = [&](int at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | header[at + i];
    return v;
  };
  shape->pageSize = bigEndian(16, 2);
  if (shape->pageSize == 1) shape->pageSize = 65536;
  // The page count is valid while the change counter matches its copy.
  shape->pages = bigEndian(92, 4) == bigEndian(24, 4) ? bigEndian(28, 4) : 0;
  return true;
}

// A sound file starts with SQLite's header and holds every page the header
// counts.
std::string damageOf(sqlite3_file* handle) {
  FileShape shape;
  if (!shapeOf(handle, &shape) || shape.pageSize == 0) return "it no longer holds a database";
  const std::uint64_t pageSize = shape.pageSize;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || shape.bytes % pageSize != 0 ||
      shape.bytes < shape.pages * pageSize)
    return "it is cut short";
  return "";
}

// True when the committed frames of the log hold every page that the file
// lacks: the database SQLite reads through the log is whole, and folding
// the log in makes the file whole. A checkpoint cut off after the first page
// (which carries the new page count) leaves a file so. Read through the
// connection's own handle on the log.
bool logMakesWhole(sqlite3* db, sqlite3_file* file) {
  sqlite3_file* log = nullptr;
  FileShape shape;
  sqlite3_int64 logSize = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods ||
      log->pMethods->xFileSize(log, &logSize) != SQLITE_OK || logSize <= 0 || !shapeOf(file, &shape))
    return false;
  store_log::Contents contents;
  const auto read = [log](std::uint64_t offset, void* into, std::size_t bytes) {
    return log->pMethods->xRead(log, into, static_cast<int>(bytes), static_cast<sqlite3_int64>(offset)) == SQLITE_OK;
  };
  if (!store_log::Read(read, static_cast<std::uint64_t>(logSize), &contents) || contents.pages == 0 ||
      (shape.pageSize != 0 && shape.pageSize != contents.pageSize))
    return false;
  return LogHoldsWhatTheFileLacks(contents, shape.bytes, shape.pageSize != 0);
}

}  // namespace

bool LogHoldsWhatTheFileLacks(const store_log::Contents& log, std::uint64_t fileBytes, bool fileHasHeader) {
  if (log.pages == 0 || log.pageSize == 0) return false;
  const auto held = [&](std::uint32_t page) { return std::binary_search(log.held.begin(), log.held.end(), page); };
  if (!fileHasHeader && !held(1)) return false;
  // A page cut inside counts as lacking.
  const std::uint64_t whole = fileBytes / log.pageSize;
  for (std::uint64_t page = whole + 1; page <= log.pages; ++page)
    if (!held(static_cast<std::uint32_t>(page))) return false;
  return true;
}

namespace {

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
  const bool unfolded = !why->empty() && logMakesWhole(db, handle);
  io->xShmLock(handle, kCheckpointLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  if (why->empty()) return StoreFileState::whole;
  return unfolded ? StoreFileState::unfolded : StoreFileState::damaged;
}
