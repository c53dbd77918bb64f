// Read-only look into a database file with the SQLite C API, for the
// commands that inspect files without the library (days, check, migrate
// --check). Nothing here writes: the file is opened SQLITE_OPEN_READONLY.
//
// Thread-safety: one ReadOnlyDatabase per thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbutil {

class ReadOnlyDatabase {
 public:
  // Throws ToolError naming the file when it cannot be opened.
  explicit ReadOnlyDatabase(const std::string& path);
  ~ReadOnlyDatabase();
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  // The lines of PRAGMA integrity_check: {"ok"} for a sound file. Throws
  // ToolError when the file is no database at all.
  std::vector<std::string> IntegrityCheck();
  // The table's column names in order; empty when there is no such table.
  std::vector<std::string> Columns(const std::string& table);

  // Runs a statement that yields one row of integers; NULL reads as nullopt.
  std::vector<std::optional<int64_t>> QueryIntegers(const std::string& sql);

  // Every row of a statement, each column as text (NULL as empty).
  std::vector<std::vector<std::string>> QueryTexts(const std::string& sql);

  // The connection itself, for SQLite calls that only read (the online
  // backup reads its source through it). Owned by this object.
  sqlite3* handle() const { return db_; }

 private:
  sqlite3_stmt* Prepare(const std::string& sql);

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace dbutil
