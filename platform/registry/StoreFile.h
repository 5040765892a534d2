#pragma once
// The settings store's file on disk, apart from the connection that reads
// and writes it: its write-ahead log, a private copy of both, and whether
// the file under a connection is still a whole database.
#include <string>

struct sqlite3;

// True when a write-ahead log with something in it lies beside the store.
bool StoreHasLog(const std::string& path);

// Copies the store at path with its log into memory (a connection to an
// empty in-memory database), through a private folder where SQLite can make
// the log's index; the folder is removed at once. False with *why.
bool CopyStoreWithLogInto(const std::string& path, sqlite3* memory, std::string* why);

// What the file under the connection's main database is: a whole database,
// damaged (why in *why), or being written by another connection's checkpoint,
// which may leave it short until it ends: look again then. Read through the
// connection's own descriptor: closing another one on the file would drop the
// process's locks on it.
enum class StoreFileState { whole, damaged, checkpointing };
StoreFileState JudgeStoreFile(sqlite3* db, std::string* why);
