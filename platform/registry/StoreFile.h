#pragma once
// The settings store's file on disk, apart from the connection that reads
// and writes it: its write-ahead log, a private copy of both, and whether
// the file under a connection is still a whole database.
#include <cstdint>
#include <string>

#include "platform/registry/StoreLog.h"

struct sqlite3;

// True when a write-ahead log with something in it lies beside the store.
bool StoreHasLog(const std::string& path);

// Copies the store at path with its log into memory (a connection to an
// empty in-memory database), through a private folder where SQLite can make
// the log's index; the folder is removed at once. False with *why.
bool CopyStoreWithLogInto(const std::string& path, sqlite3* memory, std::string* why);

// What the file under the connection's main database is: a whole database,
// damaged (why in *why), being written by another connection's checkpoint,
// which may leave it short until it ends (look again then), or left short by
// a checkpoint that was cut off (a process killed while it folded the log
// in) while the log still holds every page it lacks: folding the log in
// finishes it. Read through the connection's own descriptors: closing
// another one on the file would drop the process's locks on it. Call it in
// a write transaction, where no other writer adds to the log.
enum class StoreFileState { whole, damaged, checkpointing, unfolded };
StoreFileState JudgeStoreFile(sqlite3* db, std::string* why);

// True when the log's committed pages hold every page that a file of
// fileBytes lacks for the database the log ends with (the first page too,
// when the file has no database header).
bool LogHoldsWhatTheFileLacks(const store_log::Contents& log, std::uint64_t fileBytes, bool fileHasHeader);
