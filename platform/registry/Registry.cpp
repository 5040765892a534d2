#include "platform/registry/Registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/files/Folders.h"
#include "platform/log/PlatformLog.h"
#include "platform/registry/SqlStatement.h"
#include "platform/registry/StoreFile.h"
#include "platform/registry/ValueReader.h"

// A handle names a key by its row id. Row ids are never reused, so a handle
// to a key that was deleted (here or by another process) keeps failing with
// ERROR_KEY_DELETED instead of reaching a newer key.
struct RegistryKeyHandle {
  sqlite3_int64 id;
};

namespace {

constexpr sqlite3_int64 kRootId = 1;
RegistryKeyHandle g_currentUser{kRootId};

// Windows limits a key name to 255 characters and the depth to 512 levels.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr int kBusyTimeoutMs = 10000;
// Far beyond anything the program stores; a larger value in a damaged or
// hostile store is treated as missing rather than read into memory.
constexpr std::size_t kMaxValueData = 1 << 20;
// A key tree larger than this is not the program's own: deletion refuses it.
constexpr std::size_t kMaxTreeKeys = 1 << 20;

using Clock = std::chrono::steady_clock;

// Recursive: a transaction holds it for its whole life, and the calls made
// in it by its own thread take it again; other threads wait until it ends.
std::recursive_mutex g_mutex;
std::atomic<LONG> g_writeFailure{ERROR_SUCCESS};
sqlite3* g_db = nullptr;
pid_t g_dbPid = 0;

// The store as this process found it: opened for reading only (an immutable
// file, a read-only folder), or not opened at all. A failed open is not
// tried again by every later call (each would wait for the lock anew); a
// transaction, which begins every save, tries again.
bool g_readOnly = false;
bool g_openFailed = false;
std::string g_storePath, g_failureReason;
// The file the connection opened, to tell whether the path still leads to it.
dev_t g_storeDevice = 0;
ino_t g_storeInode = 0;
std::atomic<std::uint64_t> g_readFailures{0};

// Waiting for another connection's lock. A call (or a whole transaction and
// the calls made in it) waits until its deadline; once a wait has run out,
// later calls give up at once instead of each waiting the whole time-out
// again, until the store's write lock is had again or a transaction begins.
std::atomic<int> g_busyTimeoutMs{kBusyTimeoutMs};
Clock::time_point g_waitDeadline;
bool g_waitRunOut = false;
bool g_noWait = false;
std::atomic<std::uint64_t> g_waitsRunOut{0};

// The transaction of RegistryTransaction: how deeply nested, whether it is
// open on the connection, and what every change in it returns when not.
int g_transactionDepth = 0;
bool g_transactionOpen = false;
LONG g_transactionStatus = ERROR_SUCCESS;

int busyHandler(void*, int) {
  if (g_noWait || g_waitRunOut) return 0;
  const Clock::time_point now = Clock::now();
  if (now >= g_waitDeadline) {
    g_waitRunOut = true;
    ++g_waitsRunOut;
    return 0;
  }
  std::this_thread::sleep_for(std::min<Clock::duration>(g_waitDeadline - now, std::chrono::milliseconds(5)));
  return 1;
}

// Holds the store for one call; outside a transaction the call's wait for
// another connection's lock starts here.
class StoreLock {
 public:
  StoreLock() : m_lock(g_mutex) {
    if (g_transactionDepth == 0) g_waitDeadline = Clock::now() + std::chrono::milliseconds(g_busyTimeoutMs.load());
  }

 private:
  std::lock_guard<std::recursive_mutex> m_lock;
};

// Reads that failed because of the store (not a missing key or value) are
// counted, so that settings read with their help are known not to be the
// stored ones.
LONG countedRead(LONG rc) {
  if (rc == ERROR_CANTREAD) ++g_readFailures;
  return rc;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The operator hears of a failure once.
void logFailureOnce(const std::string& path, const std::string& why) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  PlatformLog("The settings store " + path + " cannot be opened (" + why + "); defaults are used");
}

void logReadOnlyOnce(const std::string& path) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  PlatformLog("The settings store " + path + " is read-only; changes to the settings are not kept");
}

// A file name as a URI path: everything but unreserved characters and
// slashes percent-encoded.
std::string uriOf(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

sqlite3* openConnection(const std::string& uri, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, busyHandler, nullptr);
  // The store runs only its own statements: triggers and views that a
  // damaged or hostile file brings along are never run, functions named in
  // its schema must be harmless, and no row is read whole past the limit.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(2 * kMaxValueData));
  return db;
}

// How many of the two tables the file holds (reading it needs no write
// lock), or -1 with the error in *rc.
int countTables(sqlite3* db, int* rc) {
  SqlStatement st(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')");
  *rc = st.ok() ? st.step() : sqlite3_errcode(db);
  if (*rc != SQLITE_ROW) return -1;
  *rc = SQLITE_OK;
  return sqlite3_column_int(st.get(), 0);
}

bool createSchema(sqlite3* db) {
  return exec(db, "BEGIN IMMEDIATE") &&
         exec(db,
              "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER,"
              " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
              "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
              " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));"
              "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(1, NULL, '');") &&
         exec(db, "COMMIT");
}

// A store that cannot be read where it lies, while its newest changes lie
// in its log, is read from a private copy in memory.
sqlite3* openPrivateCopy(const std::string& path, int* tables, std::string* why) {
  sqlite3* memory = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!memory) {
    *why = "out of memory";
    return nullptr;
  }
  if (CopyStoreWithLogInto(path, memory, why)) {
    int rc = SQLITE_OK;
    *tables = countTables(memory, &rc);
    if (rc == SQLITE_OK) return memory;
    *why = sqlite3_errmsg(memory);
  }
  sqlite3_close(memory);
  return nullptr;
}

// Opens an existing store without taking its write lock: while another
// process writes, its write-ahead log lets this one read. A file or folder
// that cannot be written is opened for reading only (*copied when that had
// to be from a private copy); in a folder where not even the log's index can
// be made, the file is read as it lies, or, when changes lie in its log, from
// a private copy.
sqlite3* openExisting(const std::string& path, int* tables, std::string* why, bool* copied) {
  const std::string uri = uriOf(path);
  int rc = SQLITE_CANTOPEN;
  *copied = false;
  for (const char* mode : {"", "?mode=ro", "?immutable=1"}) {
    if (std::strcmp(mode, "?immutable=1") == 0 && StoreHasLog(path)) {
      // immutable=1 would ignore the log, and with it the newest settings.
      why->clear();
      sqlite3* db = openPrivateCopy(path, tables, why);
      *copied = db != nullptr;
      return db;
    }
    sqlite3* db = openConnection(uri + mode, *mode ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (!db) continue;
    *tables = countTables(db, &rc);
    if (rc == SQLITE_OK) return db;
    *why = sqlite3_errmsg(db);
    sqlite3_close(db);
    if ((rc & 0xFF) != SQLITE_CANTOPEN && (rc & 0xFF) != SQLITE_READONLY) return nullptr;
  }
  if (why->empty()) *why = "the file cannot be opened";
  return nullptr;
}

sqlite3* openStore() {
  // A connection must not be used across fork: a child opens its own and
  // leaves the parent's alone.
  if (g_db && g_dbPid != getpid()) {
    g_db = nullptr;
    g_openFailed = false;
  }
  if (g_db) return g_db;
  if (g_openFailed) return nullptr;
  std::string folder = ConfigHomeFolder() + "/Brenlow";
  std::string path = folder + "/registry.db";
  g_storePath = path;
  g_readOnly = false;
  const auto fail = [&](sqlite3* db, const std::string& why) -> sqlite3* {
    sqlite3_close(db);
    g_openFailed = true;
    g_failureReason = why;
    logFailureOnce(path, why);
    return nullptr;
  };
  sqlite3* db = nullptr;
  int tables = 0;
  bool copied = false;
  if (::access(path.c_str(), F_OK) == 0) {
    std::string why;
    db = openExisting(path, &tables, &why, &copied);
    if (!db) return fail(nullptr, why);
  } else {
    if (!MakeDirectories(folder)) return fail(nullptr, "its folder cannot be made");
    db = openConnection(uriOf(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return fail(nullptr, "out of memory");
  }
  const bool readOnly = copied || sqlite3_db_readonly(db, "main") == 1;
  if (!readOnly) {
    // WAL lets readers in other processes go on while one writes; FULL makes
    // each committed write survive a power cut. A store that another program
    // turned back to a rollback journal is turned to WAL again when no one
    // holds it; meanwhile it is read in its own mode. Deleted values are still
    // wiped where they lie among the others, but the pages that a huge hostile
    // value leaves free are not written over one by one when it is replaced.
    bool wal = false;
    {
      SqlStatement mode(db, "PRAGMA journal_mode");
      const char* name = mode.step() == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0))
                                                   : nullptr;
      wal = name && sqlite3_stricmp(name, "wal") == 0;
    }
    if (!wal) {
      g_noWait = true;
      exec(db, "PRAGMA journal_mode=WAL");
      g_noWait = false;
    }
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "PRAGMA secure_delete=FAST");
  }
  if (tables < 2) {
    if (readOnly) return fail(db, "it holds no settings and cannot be written");
    if (!createSchema(db)) {
      const std::string why = sqlite3_errmsg(db);
      exec(db, "ROLLBACK");
      return fail(db, why);
    }
  }
  // Tables of the same names but another shape make a damaged store.
  if (!SqlStatement(db, "SELECT id, parent, name FROM keys LIMIT 0").ok() ||
      !SqlStatement(db, "SELECT key, name, type, data FROM vals LIMIT 0").ok())
    return fail(db, sqlite3_errmsg(db));
  if (readOnly) logReadOnlyOnce(path);
  struct stat opened;
  if (::stat(path.c_str(), &opened) == 0) {
    g_storeDevice = opened.st_dev;
    g_storeInode = opened.st_ino;
  }
  g_readOnly = readOnly;
  g_waitRunOut = false;
  g_db = db;
  g_dbPid = getpid();
  return g_db;
}

void logOversizedValueOnce(const std::string& name) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  PlatformLog("The settings store holds an oversized value \"" + name + "\"; it is taken as missing");
}

// Deletes the keys below top (and top itself when asked) with their values.
// The tree is gathered by row id, so names that could not be looked up
// again and parent links that loop back (in a damaged store) end the walk
// instead of recursing; the root is never part of a tree.
LONG deleteTree(sqlite3* db, sqlite3_int64 top, bool withTop) {
  std::vector<sqlite3_int64> tree{top};
  std::unordered_set<sqlite3_int64> seen{top, kRootId};
  SqlStatement kids(db, "SELECT id FROM keys WHERE parent = ?");
  for (std::size_t i = 0; i < tree.size(); ++i) {
    sqlite3_reset(kids.get());
    kids.bind(1, tree[i]);
    int s;
    while ((s = kids.step()) == SQLITE_ROW) {
      sqlite3_int64 child = sqlite3_column_int64(kids.get(), 0);
      if (!seen.insert(child).second) continue;
      if (tree.size() >= kMaxTreeKeys) return ERROR_CANTWRITE;
      tree.push_back(child);
    }
    if (s != SQLITE_DONE) return ERROR_CANTWRITE;
  }
  SqlStatement dv(db, "DELETE FROM vals WHERE key = ?");
  SqlStatement dk(db, "DELETE FROM keys WHERE id = ?");
  for (std::size_t i = withTop ? 0 : 1; i < tree.size(); ++i) {
    sqlite3_reset(dv.get());
    sqlite3_reset(dk.get());
    if (dv.bind(1, tree[i]).step() != SQLITE_DONE || dk.bind(1, tree[i]).step() != SQLITE_DONE)
      return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Takes the store's write lock for a transaction: 0, 5 for a read-only
// store, 32 when another connection held it for the whole wait, else 1013.
LONG beginWrite(sqlite3* db) {
  if (g_readOnly) return ERROR_ACCESS_DENIED;
  if (!exec(db, "BEGIN IMMEDIATE"))
    return sqlite3_errcode(db) == SQLITE_BUSY ? ERROR_SHARING_VIOLATION : ERROR_CANTWRITE;
  g_waitRunOut = false;
  return ERROR_SUCCESS;
}

// One call's change: a transaction of its own, or a savepoint in the
// RegistryTransaction that this thread has open; rolled back unless
// committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : m_db(db), m_nested(g_transactionDepth > 0) {
    if (m_nested) {
      m_error = g_transactionStatus;
      if (m_error == ERROR_SUCCESS && !exec(db, "SAVEPOINT change")) m_error = ERROR_CANTWRITE;
    } else {
      m_error = beginWrite(db);
    }
    m_open = m_error == ERROR_SUCCESS;
  }
  ~WriteTransaction() {
    if (m_open) exec(m_db, m_nested ? "ROLLBACK TO change; RELEASE change" : "ROLLBACK");
  }
  // 0, or what the change returns without being tried.
  LONG error() const { return m_error; }
  bool commit() {
    if (!m_open) return false;
    if (!exec(m_db, m_nested ? "RELEASE change" : "COMMIT")) return false;  // the destructor rolls back
    m_open = false;
    return true;
  }

 private:
  sqlite3* m_db;
  bool m_nested;
  bool m_open = false;
  LONG m_error = ERROR_SUCCESS;
};

// Splits "a\b\c" into its names; empty names (doubled or outer
// backslashes) are skipped. False when a name is too long.
bool splitKeyPath(const std::string& path, std::vector<std::string>* names) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (end - start > kMaxKeyName) return false;
      names->push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

// 0 found, 2 missing, 1012 store error.
LONG keyExists(sqlite3* db, sqlite3_int64 id) {
  SqlStatement st(db, "SELECT 1 FROM keys WHERE id = ?");
  int rc = st.bind(1, id).step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ERROR_CANTREAD;
}

LONG findChild(sqlite3* db, sqlite3_int64 parent, const std::string& name, sqlite3_int64* child) {
  SqlStatement st(db, "SELECT id FROM keys WHERE parent = ? AND name = ?");
  int rc = st.bind(1, parent).bind(2, name).step();
  if (rc == SQLITE_ROW) {
    *child = sqlite3_column_int64(st.get(), 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ERROR_CANTREAD;
}

// The live key behind a handle, or the error to return for it.
LONG checkHandle(sqlite3* db, HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  LONG rc = keyExists(db, key->id);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
}

LONG resolve(sqlite3* db, HKEY root, const std::vector<std::string>& names, sqlite3_int64* id) {
  LONG rc = checkHandle(db, root);
  if (rc != ERROR_SUCCESS) return rc;
  sqlite3_int64 cur = root->id;
  for (const auto& n : names) {
    rc = findChild(db, cur, n, &cur);
    if (rc != ERROR_SUCCESS) return rc;
  }
  *id = cur;
  return ERROR_SUCCESS;
}

// Runs a change to an open key as one transaction, committed only when the
// change succeeds.
template <class Change>
LONG writeToKey(HKEY key, Change change) {
  if (const LONG failure = g_writeFailure) return failure;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTWRITE;
  WriteTransaction tx(db);
  if (tx.error() != ERROR_SUCCESS) return tx.error();
  LONG rc = checkHandle(db, key);
  if (rc == ERROR_SUCCESS) rc = change(db);
  if (rc == ERROR_SUCCESS && !tx.commit()) rc = ERROR_CANTWRITE;
  return rc;
}

// Runs a deletion of root\subkey (never root itself, which an empty subkey
// would name) as one transaction.
template <class Deletion>
LONG deleteSubkey(HKEY root, const std::string& subkey, Deletion deletion) {
  std::vector<std::string> names;
  if (!splitKeyPath(subkey, &names)) return ERROR_INVALID_PARAMETER;
  if (names.empty()) return ERROR_INVALID_PARAMETER;
  if (const LONG failure = g_writeFailure) return failure;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTWRITE;
  WriteTransaction tx(db);
  if (tx.error() != ERROR_SUCCESS) return tx.error();
  sqlite3_int64 id = 0;
  LONG rc = resolve(db, root, names, &id);
  if (rc == ERROR_SUCCESS) rc = deletion(db, id);
  if (rc == ERROR_SUCCESS && !tx.commit()) rc = ERROR_CANTWRITE;
  return rc;
}

LONG enumName(HKEY key, DWORD index, std::string* name, const char* sql) {
  if (!name) return ERROR_INVALID_PARAMETER;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTREAD;
  LONG rc = checkHandle(db, key);
  if (rc != ERROR_SUCCESS) return rc;
  SqlStatement st(db, sql);
  int s = st.bind(1, key->id).bind(2, static_cast<sqlite3_int64>(index)).step();
  if (s == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (s != SQLITE_ROW) return ERROR_CANTREAD;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  *name = text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0))) : std::string();
  return ERROR_SUCCESS;
}

bool isStorableValue(const std::string& name, DWORD type, const void* data, std::size_t size) {
  if ((!data && size > 0) || name.size() > kMaxValueName) return false;
  if (type == REG_DWORD && size != sizeof(DWORD)) return false;
  return size <= kMaxValueData;
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;

void RegistrySetWriteFailure(LONG error) { g_writeFailure = error; }

LONG RegCreateKeyEx(HKEY root, const std::string& subkey, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (!splitKeyPath(subkey, &names)) return ERROR_INVALID_PARAMETER;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) {
    countedRead(ERROR_CANTREAD);
    return ERROR_CANTWRITE;
  }
  // An existing key is opened without the store's write lock, which another
  // process may hold for long.
  sqlite3_int64 cur = 0;
  LONG rc = resolve(db, root, names, &cur);
  if (rc == ERROR_SUCCESS) {
    *result = new RegistryKeyHandle{cur};
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  if (rc != ERROR_FILE_NOT_FOUND) return countedRead(rc);
  if (const LONG failure = g_writeFailure) return failure;
  WriteTransaction tx(db);
  if (tx.error() != ERROR_SUCCESS) return tx.error();
  // Walked again under the lock: another process may have made part of it.
  rc = checkHandle(db, root);
  if (rc != ERROR_SUCCESS) return rc;
  cur = root->id;
  bool created = false;
  for (const auto& n : names) {
    sqlite3_int64 child = 0;
    rc = findChild(db, cur, n, &child);
    if (rc == ERROR_FILE_NOT_FOUND) {
      SqlStatement ins(db, "INSERT INTO keys(parent, name) VALUES(?, ?)");
      if (ins.bind(1, cur).bind(2, n).step() != SQLITE_DONE) return ERROR_CANTWRITE;
      child = sqlite3_last_insert_rowid(db);
      created = true;
    } else if (rc != ERROR_SUCCESS) {
      return rc;
    }
    cur = child;
  }
  if (created && !tx.commit()) return ERROR_CANTWRITE;
  *result = new RegistryKeyHandle{cur};
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

namespace {

LONG openKey(HKEY root, const std::string& subkey, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (!splitKeyPath(subkey, &names)) return ERROR_INVALID_PARAMETER;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTREAD;
  sqlite3_int64 id = 0;
  LONG rc = resolve(db, root, names, &id);
  if (rc != ERROR_SUCCESS) return rc;
  *result = new RegistryKeyHandle{id};
  return ERROR_SUCCESS;
}

LONG queryValue(HKEY key, const std::string& name, DWORD* type, std::vector<std::uint8_t>* data) {
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTREAD;
  LONG rc = checkHandle(db, key);
  if (rc != ERROR_SUCCESS) return rc;
  {
    // The size in bytes from the row's header alone: length() would count
    // the characters of a text value by reading all of it.
    SqlStatement row(db, "SELECT rowid, typeof(data) FROM vals WHERE key = ? AND name = ?");
    int s = row.bind(1, key->id).bind(2, name).step();
    if (s == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (s != SQLITE_ROW) return ERROR_CANTREAD;
    const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(row.get(), 1));
    if (kind && (std::strcmp(kind, "blob") == 0 || std::strcmp(kind, "text") == 0)) {
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(db, "main", "vals", "data", sqlite3_column_int64(row.get(), 0), 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return ERROR_CANTREAD;
      }
      const int bytes = sqlite3_blob_bytes(blob);
      sqlite3_blob_close(blob);
      if (static_cast<std::size_t>(bytes) > kMaxValueData) {
        logOversizedValueOnce(name);
        return ERROR_FILE_NOT_FOUND;
      }
    }
  }
  SqlStatement st(db, "SELECT type, data FROM vals WHERE key = ? AND name = ?");
  int s = st.bind(1, key->id).bind(2, name).step();
  if (s == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (s != SQLITE_ROW) return ERROR_CANTREAD;
  if (type) *type = static_cast<DWORD>(sqlite3_column_int64(st.get(), 0));
  if (data) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.get(), 1));
    int n = sqlite3_column_bytes(st.get(), 1);
    data->assign(p, p + (p && n > 0 ? n : 0));
  }
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY root, const std::string& subkey, HKEY* result) {
  return countedRead(openKey(root, subkey, result));
}

LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (key != HKEY_CURRENT_USER) delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::vector<std::uint8_t>* data) {
  return countedRead(queryValue(key, name, type, data));
}

LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const void* data, std::size_t size) {
  if (!isStorableValue(name, type, data, size)) return ERROR_INVALID_PARAMETER;
  return writeToKey(key, [&](sqlite3* db) -> LONG {
    // Updated in place so that the name keeps the spelling it was first
    // written with, as on Windows.
    SqlStatement up(db, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND name = ?");
    up.bind(1, static_cast<sqlite3_int64>(type)).bindBlob(2, data, size).bind(3, key->id).bind(4, name);
    if (up.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    SqlStatement ins(db, "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)");
    ins.bind(1, key->id).bind(2, name).bind(3, static_cast<sqlite3_int64>(type)).bindBlob(4, data, size);
    return ins.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

LONG RegDeleteValue(HKEY key, const std::string& name) {
  return writeToKey(key, [&](sqlite3* db) -> LONG {
    SqlStatement del(db, "DELETE FROM vals WHERE key = ? AND name = ?");
    if (del.bind(1, key->id).bind(2, name).step() != SQLITE_DONE) return ERROR_CANTWRITE;
    return sqlite3_changes(db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

LONG RegDeleteKey(HKEY root, const std::string& subkey) {
  return deleteSubkey(root, subkey, [](sqlite3* db, sqlite3_int64 id) -> LONG {
    SqlStatement kids(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int s = kids.bind(1, id).step();
    if (s == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (s != SQLITE_DONE) return ERROR_CANTWRITE;
    return deleteTree(db, id, true);
  });
}

LONG RegDeleteKeyTree(HKEY root, const std::string& subkey) {
  return deleteSubkey(root, subkey, [](sqlite3* db, sqlite3_int64 id) { return deleteTree(db, id, true); });
}

LONG RegDeleteSubkeyTrees(HKEY key) {
  return writeToKey(key, [&](sqlite3* db) { return deleteTree(db, key->id, false); });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name) {
  return countedRead(
      enumName(key, index, name, "SELECT name FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?"));
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name) {
  return countedRead(
      enumName(key, index, name, "SELECT name FROM vals WHERE key = ? ORDER BY name LIMIT 1 OFFSET ?"));
}

namespace {

LONG enumKeys(HKEY key, std::size_t maxCount, std::vector<std::string>* names, std::size_t* omitted) {
  if (!names) return ERROR_INVALID_PARAMETER;
  names->clear();
  if (omitted) *omitted = 0;
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTREAD;
  LONG rc = checkHandle(db, key);
  if (rc != ERROR_SUCCESS) return rc;
  SqlStatement st(db, "SELECT name FROM keys WHERE parent = ? ORDER BY name");
  st.bind(1, key->id);
  int s;
  while ((s = st.step()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0));
    // A name no key may have (from a damaged or hostile store) is not listed.
    if (names->size() >= maxCount || !text || bytes > kMaxKeyName) {
      if (!omitted) {
        if (names->size() >= maxCount) return ERROR_SUCCESS;
        continue;
      }
      ++*omitted;
      continue;
    }
    names->emplace_back(text, bytes);
  }
  return s == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTREAD;
}

LONG enumValues(HKEY key, std::size_t maxCount, std::size_t maxName, std::size_t maxData,
                std::vector<RegistryValue>* values, std::size_t* omitted) {
  if (!values) return ERROR_INVALID_PARAMETER;
  values->clear();
  if (omitted) *omitted = 0;
  maxData = std::min(maxData, kMaxValueData);
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTREAD;
  LONG rc = checkHandle(db, key);
  if (rc != ERROR_SUCCESS) return rc;
  // typeof() reads a value's header only: text and blobs, which may be
  // huge, are read through the blob handle once their size is known.
  SqlStatement st(db,
               "SELECT rowid, name, type, typeof(data) IN ('text', 'blob'),"
               " CASE WHEN typeof(data) IN ('text', 'blob') THEN NULL ELSE data END"
               " FROM vals WHERE key = ? ORDER BY name");
  st.bind(1, key->id);
  ValueReader reader(db);
  int s;
  while ((s = st.step()) == SQLITE_ROW) {
    if (values->size() >= maxCount) {
      if (!omitted) return ERROR_SUCCESS;
      ++*omitted;
      continue;
    }
    sqlite3_stmt* row = st.get();
    RegistryValue value;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
    const std::size_t nameBytes = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
    value.name.assign(text ? text : "", text ? std::min(nameBytes, maxName) : 0);
    value.oversized = nameBytes > maxName;
    value.type = static_cast<DWORD>(sqlite3_column_int64(row, 2));
    if (sqlite3_column_int(row, 3) != 0) {
      if (!value.oversized && !reader.Read(sqlite3_column_int64(row, 0), maxData, &value)) return ERROR_CANTREAD;
    } else if (!value.oversized) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 4));
      const int n = sqlite3_column_bytes(row, 4);
      if (p && n > 0) value.data.assign(p, p + n);
      if (value.data.size() > maxData) {
        value.data.clear();
        value.oversized = true;
      }
    }
    if (value.oversized) value.data.clear();
    values->push_back(std::move(value));
  }
  return s == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTREAD;
}

}  // namespace

LONG RegEnumKeys(HKEY key, std::size_t maxCount, std::vector<std::string>* names, std::size_t* omitted) {
  return countedRead(enumKeys(key, maxCount, names, omitted));
}

LONG RegEnumValues(HKEY key, std::size_t maxCount, std::size_t maxName, std::size_t maxData,
                   std::vector<RegistryValue>* values, std::size_t* omitted) {
  return countedRead(enumValues(key, maxCount, maxName, maxData, values, omitted));
}

LONG RegReplaceValues(HKEY key, const std::vector<RegistryValue>& values) {
  for (const RegistryValue& v : values)
    if (v.oversized || !isStorableValue(v.name, v.type, v.data.data(), v.data.size())) return ERROR_INVALID_PARAMETER;
  return writeToKey(key, [&](sqlite3* db) -> LONG {
    SqlStatement del(db, "DELETE FROM vals WHERE key = ?");
    if (del.bind(1, key->id).step() != SQLITE_DONE) return ERROR_CANTWRITE;
    SqlStatement ins(db, "INSERT OR REPLACE INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)");
    for (const RegistryValue& v : values) {
      sqlite3_reset(ins.get());
      ins.bind(1, key->id).bind(2, v.name).bind(3, static_cast<sqlite3_int64>(v.type));
      ins.bindBlob(4, v.data.data(), v.data.size());
      if (ins.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
  });
}

namespace {

// 0, or 1013 when the log could not be folded in whole. A store opened for
// reading only has nothing of this process's to fold in.
LONG checkpoint(sqlite3* db) {
  if (g_readOnly) return ERROR_SUCCESS;
  int rc;
  // SQLite gives up at once, without its busy handler, while another
  // connection's checkpoint runs: that one is waited for here.
  do rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  while (rc == SQLITE_BUSY && busyHandler(nullptr, 0));
  return rc == SQLITE_OK ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The connection of this process, closed with the log folded in when no one
// else holds the store: the last save has already waited for it.
LONG closeStore() {
  if (!g_db || g_dbPid != getpid()) {
    g_db = nullptr;
    return ERROR_SUCCESS;
  }
  g_noWait = true;
  const LONG rc = checkpoint(g_db);
  g_noWait = false;
  sqlite3_close_v2(g_db);
  g_db = nullptr;
  return rc;
}

void forgetStore() {
  closeStore();
  g_openFailed = false;
  g_readOnly = false;
  g_waitRunOut = false;
}

// Another process may have removed or replaced registry.db since it was
// opened: a save through the connection would then land in a file no one
// reads.
bool storeMoved() {
  struct stat st;
  return ::stat(g_storePath.c_str(), &st) != 0 || st.st_dev != g_storeDevice || st.st_ino != g_storeInode;
}

// A connection to a damaged file is closed without folding its log into it.
void abandonStore(const std::string& why) {
  if (g_db && g_dbPid == getpid()) {
    sqlite3_db_config(g_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(g_db);
  }
  g_db = nullptr;
  g_openFailed = true;
  g_failureReason = why;
}

// Begins a save's transaction on the store at the path: opened again when
// the file there is no longer the one open, and given up (logged, 1013)
// when it is damaged. The damage is looked for under the write lock, when no
// other writer can be half-way through a change to the file. A file that
// another connection's checkpoint is still writing is looked at again once
// the checkpoint has ended, without the write lock meanwhile: a checkpoint
// that folds the whole log waits for it.
LONG beginSave() {
  if (!g_readOnly && storeMoved()) {
    PlatformLog("The settings store " + g_storePath +
                " was removed or replaced while the program ran; the settings are saved to the store now there");
    // What the old connection still holds goes into the file it opened.
    closeStore();
    g_openFailed = false;
    if (!openStore()) return ERROR_CANTWRITE;
  }
  bool folded = false;
  for (;;) {
    const LONG begun = beginWrite(g_db);
    if (g_readOnly || begun == ERROR_SHARING_VIOLATION) return begun;
    if (storeMoved()) {
      if (begun == ERROR_SUCCESS) exec(g_db, "ROLLBACK");
      return ERROR_CANTWRITE;
    }
    std::string why;
    const StoreFileState found = JudgeStoreFile(g_db, &why);
    if (found == StoreFileState::whole) return begun;
    if (begun == ERROR_SUCCESS) exec(g_db, "ROLLBACK");
    if (found == StoreFileState::checkpointing) {
      if (busyHandler(nullptr, 0)) continue;
      return ERROR_SHARING_VIOLATION;
    }
    // A process killed while it folded the log in left the file short of
    // pages the log still holds: finishing the fold makes it whole, as the
    // next checkpoint of any connection would. Once: a file the fold leaves
    // short is damaged after all.
    if (found == StoreFileState::unfolded && !folded) {
      folded = true;
      if (checkpoint(g_db) == ERROR_SUCCESS) {
        PlatformLog("The settings store " + g_storePath +
                    " was left part-way through folding its log into it; the fold is finished");
        continue;
      }
      if (g_waitRunOut) return ERROR_SHARING_VIOLATION;
      why = "its log cannot be folded into it";
    }
    PlatformLog("The settings store " + g_storePath + " was damaged while the program ran (" + why +
                "); the settings are not saved to it");
    abandonStore(why);
    return ERROR_CANTWRITE;
  }
}

// A program that ends without closing the store leaves what it wrote last in
// the log beside registry.db.
struct StoreCloser {
  ~StoreCloser() {
    std::lock_guard lock(g_mutex);
    closeStore();
  }
} g_storeCloser;

}  // namespace

LONG RegistryFlushStore() {
  StoreLock lock;
  sqlite3* db = openStore();
  if (!db) return ERROR_CANTWRITE;
  return checkpoint(db);
}

LONG RegistryCloseStore() {
  StoreLock lock;
  return closeStore();
}

void RegistryReopenStore() {
  StoreLock lock;
  forgetStore();
}

RegistryTransaction::RegistryTransaction() {
  g_mutex.lock();
  if (g_transactionDepth++ > 0) {
    m_status = g_transactionStatus;
    return;
  }
  m_outermost = true;
  // Each save may wait once for the store, and tries a store that could not
  // be opened before.
  g_waitDeadline = Clock::now() + std::chrono::milliseconds(g_busyTimeoutMs.load());
  g_waitRunOut = false;
  if (g_db && g_dbPid != getpid()) g_db = nullptr;
  if (!g_db) g_openFailed = false;
  m_status = openStore() ? beginSave() : ERROR_CANTWRITE;
  g_transactionOpen = m_status == ERROR_SUCCESS;
  g_transactionStatus = m_status;
}

RegistryTransaction::~RegistryTransaction() {
  if (m_outermost) {
    if (g_transactionOpen && g_db) exec(g_db, "ROLLBACK");
    g_transactionOpen = false;
    g_transactionStatus = ERROR_SUCCESS;
  }
  --g_transactionDepth;
  g_mutex.unlock();
}

LONG RegistryTransaction::Commit() {
  if (!m_outermost || m_status != ERROR_SUCCESS || !g_transactionOpen) return m_status;
  g_transactionOpen = false;
  if (!exec(g_db, "COMMIT")) {
    exec(g_db, "ROLLBACK");
    m_status = ERROR_CANTWRITE;
  }
  // Later changes in it are refused: they would no longer be part of it.
  g_transactionStatus = m_status == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : m_status;
  return m_status;
}

RegistryStoreStatus RegistryGetStoreStatus() {
  StoreLock lock;
  RegistryStoreStatus status;
  if (!openStore()) {
    status.state = RegistryStoreStatus::unreadable;
    status.reason = g_failureReason;
  } else if (g_readOnly) {
    status.state = RegistryStoreStatus::readOnly;
  }
  status.path = g_storePath;
  return status;
}

std::uint64_t RegistryReadFailures() { return g_readFailures.load(); }

void RegistrySetBusyTimeout(int milliseconds) { g_busyTimeoutMs = milliseconds > 0 ? milliseconds : kBusyTimeoutMs; }

std::uint64_t RegistryLockWaitsRunOut() { return g_waitsRunOut.load(); }
