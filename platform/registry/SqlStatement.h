/*
 * Lets callers bind, step and read without checking the prepare first: after a failed one, binds
 * do nothing and step returns SQLITE_ERROR.
 */
#pragma once
// A prepared statement of the settings store, finalised when it goes.
#include <sqlite3.h>

#include <cstddef>
#include <string>

class SqlStatement {
 public:
  SqlStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
  }
  ~SqlStatement() { sqlite3_finalize(m_stmt); }
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  bool ok() const { return m_stmt != nullptr; }
  SqlStatement& bind(int i, sqlite3_int64 v) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  SqlStatement& bind(int i, const std::string& s) {
    // SQLite takes its own copy, so a temporary string may be bound.
    if (m_stmt) sqlite3_bind_text(m_stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  SqlStatement& bindBlob(int i, const void* p, std::size_t n) {
    // A null pointer would bind SQL NULL, so zero bytes go in through a non-null one as an empty
    // blob.
    if (m_stmt) sqlite3_bind_blob(m_stmt, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};
