#pragma once
#include <sqlite3.h>

#include <cstddef>

#include "platform/registry/Registry.h"

// Reads a text or blob value through a blob handle, which tells its size
// before anything is read; the handle moves from row to row.
class ValueReader {
 public:
  explicit ValueReader(sqlite3* db) : m_db(db) {}
  ~ValueReader() { sqlite3_blob_close(m_blob); }
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // False on a store error; data past maxData is not read (oversized set).
  bool Read(sqlite3_int64 rowid, std::size_t maxData, RegistryValue* value) {
    if (m_blob && sqlite3_blob_reopen(m_blob, rowid) != SQLITE_OK) {
      sqlite3_blob_close(m_blob);  // a handle that failed to move is of no more use
      m_blob = nullptr;
    }
    if (!m_blob && sqlite3_blob_open(m_db, "main", "vals", "data", rowid, 0, &m_blob) != SQLITE_OK) {
      sqlite3_blob_close(m_blob);
      m_blob = nullptr;
      return false;
    }
    const int bytes = sqlite3_blob_bytes(m_blob);
    if (bytes < 0 || static_cast<std::size_t>(bytes) > maxData) {
      value->oversized = true;
      return true;
    }
    value->data.resize(static_cast<std::size_t>(bytes));
    return bytes == 0 || sqlite3_blob_read(m_blob, value->data.data(), bytes, 0) == SQLITE_OK;
  }

 private:
  sqlite3* m_db;
  sqlite3_blob* m_blob = nullptr;
};
