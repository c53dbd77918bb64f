#include "sqlite_reader.h"

#include <fmt/format.h>

#include "tool_error.h"

namespace dbutil {
namespace {

// Frees the statement on return and on throw alike. sqlite3_close refuses to close a connection
// that still has an unfinalized statement.
struct Finalizer {
  sqlite3_stmt* stmt;
  ~Finalizer() { sqlite3_finalize(stmt); }
};

}  // namespace

ReadOnlyDatabase::ReadOnlyDatabase(const std::string& path) : path_(path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed
    // here, since no destructor runs after a throwing constructor.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ToolError(fmt::format("cannot open {} read-only: {}", path, why));
  }
  sqlite3_busy_timeout(db_, 2000);  // the host's writer may hold a lock briefly
}

ReadOnlyDatabase::~ReadOnlyDatabase() { sqlite3_close(db_); }

sqlite3_stmt* ReadOnlyDatabase::Prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw ToolError(fmt::format("{}: {}", path_, sqlite3_errmsg(db_)));
  }
  return stmt;
}

std::vector<std::string> ReadOnlyDatabase::IntegrityCheck() {
  std::vector<std::string> lines;
  for (auto& row : QueryTexts("PRAGMA integrity_check")) {
    lines.push_back(row.empty() ? std::string() : row[0]);
  }
  return lines;
}

std::vector<std::string> ReadOnlyDatabase::Columns(const std::string& table) {
  std::vector<std::string> names;
  // table_info's second column is the name; the table name is ours, not the user's.
  for (auto& row : QueryTexts(fmt::format("PRAGMA table_info(\"{}\")", table))) {
    if (row.size() > 1) names.push_back(row[1]);
  }
  return names;
}

std::vector<std::optional<int64_t>> ReadOnlyDatabase::QueryIntegers(const std::string& sql) {
  sqlite3_stmt* stmt = Prepare(sql);
  Finalizer finalizer{stmt};
  std::vector<std::optional<int64_t>> values;
  // Steps once, so later rows are ignored. Over an empty table, SELECT max(x) gives one nullopt,
  // but SELECT x gives an empty vector: check the size before indexing.
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        values.emplace_back(std::nullopt);
      } else {
        values.emplace_back(sqlite3_column_int64(stmt, i));
      }
    }
  } else if (rc != SQLITE_DONE) {
    throw ToolError(fmt::format("{}: {}", path_, sqlite3_errmsg(db_)));
  }
  return values;
}

std::vector<std::vector<std::string>> ReadOnlyDatabase::QueryTexts(const std::string& sql) {
  sqlite3_stmt* stmt = Prepare(sql);
  Finalizer finalizer{stmt};
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // Copies the text, because SQLite's pointer dies at the next step.
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  // An error midway discards the rows already read.
  if (rc != SQLITE_DONE) throw ToolError(fmt::format("{}: {}", path_, sqlite3_errmsg(db_)));
  return rows;
}

}  // namespace dbutil
