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

// Opens root\subkey, creating it and its parents when missing.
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
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name);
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

// Folds the store's write-ahead log into registry.db, so that the file alone
// holds every setting; 1012 when another connection kept it from finishing.
LONG RegistryFlushStore();
// Folds the log in and closes the store (the program's exit); a later call
// opens it again.
LONG RegistryCloseStore();

// Tests: every change to the store fails with error, as on a full disk
// (0 lets changes through again). Reading and opening existing keys work.
void RegistrySetWriteFailure(LONG error);

// Tests point the store elsewhere; the next call opens the store anew from
// $XDG_CONFIG_HOME. Closes the current store connection.
void RegistryReopenStore();
