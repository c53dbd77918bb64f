// Per-connection cache of compiled SQLite statements keyed by the SQL text
// the client sent (before dialect translation), so that a statement text
// that is executed again is neither translated nor parsed again. The
// driver's own catalog statements are SQLite text, compiled untranslated
// ("native") and cached apart from client texts.
//
// A statement is checked out while a cursor or an execution uses it and given
// back afterwards; when the same text is checked out twice at once, a second
// compiled statement is made. Given-back statements are reset and their
// bindings cleared. The cache holds at most kCapacity idle statements; the
// least recently given back is finalised first.
//
// Thread-safety: not synchronised; the owning connection's lock guards it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace db_odbc {

class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;
  // Acquire result for a text holding more than one statement.
  static constexpr int kMultipleStatements = -1;
  // Acquire result for a text the dialect translation refuses.
  static constexpr int kNotTranslated = -2;

  // Why a text was not translated: SQLSTATE and message.
  struct Refusal {
    std::string sqlstate;
    std::string message;
  };

  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Returns an idle statement for the text, or compiles one. On a compile
  // error returns the SQLite result code (or kMultipleStatements, or
  // kNotTranslated with *refusal set) and leaves *stmt null.
  int Acquire(std::string_view sql, bool native, sqlite3_stmt** stmt, Refusal* refusal);

  // Gives a statement back (resets it and clears its bindings).
  void Release(std::string_view sql, bool native, sqlite3_stmt* stmt);

  // Finalises every idle statement.
  void Clear();

 private:
  struct Entry {
    std::string sql;
    bool native;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  std::list<Entry> lru_;  // front = most recently given back
  std::unordered_multimap<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace db_odbc
