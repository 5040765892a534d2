#pragma once
// The registry of the current user, kept as typed values (DWORD, string,
// binary) in SQLite at $XDG_CONFIG_HOME/Brenlow/registry.db (default
// ~/.config). Keys are named as on Windows ("Software\Brenlow\GVAR\Station"),
// key and value names compare case-insensitively, and every call returns a
// Windows error code. Each write is one transaction; the store is safe to use
// from several threads and processes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;

// The one root the program uses.
extern const HKEY HKEY_CURRENT_USER;

enum : DWORD { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Opens root\subkey, creating it and its parents when missing; an existing
// key is opened without waiting for the store's write lock.
LONG RegCreateKeyEx(HKEY root, const std::string& subkey, HKEY* result, DWORD* disposition);
// Opens an existing root\subkey (2 when it does not exist).
LONG RegOpenKeyEx(HKEY root, const std::string& subkey, HKEY* result);
LONG RegCloseKey(HKEY key);

// Reads a value: its type and its bytes (a string's bytes are its UTF-8
// text without a terminator; a DWORD's are four little-endian bytes).
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::vector<std::uint8_t>* data);
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const void* data, std::size_t size);
LONG RegDeleteValue(HKEY key, const std::string& name);
// Deletes root\subkey when it has no subkeys (5 when it has some).
LONG RegDeleteKey(HKEY root, const std::string& subkey);
// Deletes root\subkey with every key and value below it, in one transaction
// (2 when it does not exist).
LONG RegDeleteKeyTree(HKEY root, const std::string& subkey);
// Deletes every key below an open key; the key and its values stay.
LONG RegDeleteSubkeyTrees(HKEY key);
// The name of the index-th direct subkey, in name order; 259 past the end.
// Each call seeks anew: a whole key is listed at once with RegEnumKeys.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name);
// The names of a key's direct subkeys in name order, read in one pass: at
// most maxCount of them, how many more the key holds in *omitted (when
// given). A name longer than a key name may be is left out (and counted).
LONG RegEnumKeys(HKEY key, std::size_t maxCount, std::vector<std::string>* names, std::size_t* omitted = nullptr);
// The name of the index-th value of the key, in name order; 259 past the end.
// Each call seeks anew: a whole key is listed at once with RegEnumValues.
LONG RegEnumValue(HKEY key, DWORD index, std::string* name);

// A value of a key as listed by RegEnumValues.
struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  // The name or the data was longer than the caller takes: the name is cut
  // there and the data left unread.
  bool oversized = false;
};
// The values of a key in name order, read in one pass: at most maxCount of
// them, how many more the key holds in *omitted (when given); a name longer
// than maxName or data longer than maxData (or than any value may be) come
// back marked oversized.
LONG RegEnumValues(HKEY key, std::size_t maxCount, std::size_t maxName, std::size_t maxData,
                   std::vector<RegistryValue>* values, std::size_t* omitted = nullptr);
// Makes values the key's only values, in one transaction (of names that
// differ in case only, the last stays). 87 for an oversized entry or one
// that RegSetValueEx would refuse; then nothing changes.
LONG RegReplaceValues(HKEY key, const std::vector<RegistryValue>& values);

// Runs this thread's changes to the store as one transaction while it lives
// (one inside another joins it): the store's write lock is waited for once,
// and every call made while the object lives waits at most the busy
// time-out (10 s) in all. A store that could not be opened before is tried
// again. Other threads' calls wait until it ends. Each change is still all
// or nothing within it; uncommitted changes are rolled back at its end.
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;
  // 0 when the write lock was had; otherwise what every change in it
  // returns at once: 5 for a read-only store, 32 when another process held
  // the store for the whole time-out, 1013 when it cannot be opened.
  LONG Status() const { return m_status; }
  // Commits (the outermost only; an inner one returns the status); later
  // changes while it lives fail.
  LONG Commit();

 private:
  bool m_outermost = false;
  LONG m_status = ERROR_SUCCESS;
};

// Folds the store's write-ahead log into registry.db, so that the file alone
// holds every setting; 1013 when another connection kept it from finishing.
LONG RegistryFlushStore();
// Folds the log in (without waiting for other connections) and closes the
// store (the program's exit); a later call opens it again.
LONG RegistryCloseStore();

// How the store was found when it was opened (opened now when need be). A
// store that cannot be opened is not tried again by later calls, only by
// the next RegistryTransaction; one that cannot be written is read, and
// every change to it gives 5.
struct RegistryStoreStatus {
  enum State { usable, readOnly, unreadable } state = usable;
  std::string path;
  // Why an unreadable store could not be opened.
  std::string reason;
};
RegistryStoreStatus RegistryGetStoreStatus();
// How many reads have failed through the store's fault (1012: locked,
// damaged, not opened), as opposed to a missing key or value, since the
// program started: a setting read meanwhile may not be the stored one.
std::uint64_t RegistryReadFailures();

// Tests: every change to the store fails with error, as on a full disk
// (0 lets changes through again). Reading and opening existing keys work.
void RegistrySetWriteFailure(LONG error);

// Tests: how long a call waits for another connection's lock (0 or less:
// the program's 10 s), and how many such waits have run out.
void RegistrySetBusyTimeout(int milliseconds);
std::uint64_t RegistryLockWaitsRunOut();

// Tests point the store elsewhere; the next call opens the store anew from
// $XDG_CONFIG_HOME. Closes the current store connection.
void RegistryReopenStore();
