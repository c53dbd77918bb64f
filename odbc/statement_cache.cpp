/*
 * Keeps idle compiled statements in a list ordered by when they were given back, with an index
 * from text to list entry. Acquire takes an entry out of both, so a statement in use belongs to
 * its caller until Release puts it back. The index keys are views of the text held in the list
 * entries, so an index entry must go before its list entry does.
 */
#include "statement_cache.h"

#include <cstring>

#include "dialect.h"

namespace db_odbc {

namespace {

bool OnlySpaceOrSemicolons(const char* tail) {
  for (const char* p = tail; *p; ++p) {
    if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

}  // namespace

int StatementCache::Acquire(std::string_view sql, bool native, sqlite3_stmt** stmt, Refusal* refusal) {
  *stmt = nullptr;
  auto range = index_.equal_range(sql);
  for (auto it = range.first; it != range.second; ++it) {
    // The same text may be cached both as client SQL and as native SQLite text, which can compile
    // to different statements.
    if (it->second->native != native) continue;
    auto entry = it->second;
    index_.erase(it);
    *stmt = entry->stmt;
    lru_.erase(entry);
    return SQLITE_OK;
  }
  std::string sqlite_sql;
  if (native) {
    sqlite_sql.assign(sql);
  } else {
    Translation t = TranslateAccessSql(sql);
    if (!t.ok()) {
      refusal->sqlstate = t.sqlstate;
      refusal->message = std::move(t.message);
      return kNotTranslated;
    }
    sqlite_sql = std::move(t.sql);
  }
  const char* tail = nullptr;
  // The length counts the terminating null, which spares SQLite a copy of the text.
  int rc = sqlite3_prepare_v3(db_, sqlite_sql.c_str(), static_cast<int>(sqlite_sql.size() + 1),
                              SQLITE_PREPARE_PERSISTENT, stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return rc;
  }
  // SQLite reports success with a null statement for text that is blank or only a comment.
  if (*stmt == nullptr) return SQLITE_MISUSE;  // empty statement text
  if (tail && !OnlySpaceOrSemicolons(tail)) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return kMultipleStatements;
  }
  return SQLITE_OK;
}

void StatementCache::Release(std::string_view sql, bool native, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  lru_.push_front(Entry{std::string(sql), native, stmt});
  // The view must be of the stored string, not of the sql argument, which may not outlive the
  // call. List nodes do not move, so it stays valid.
  index_.emplace(std::string_view(lru_.front().sql), lru_.begin());
  while (lru_.size() > kCapacity) {
    auto last = std::prev(lru_.end());
    auto range = index_.equal_range(std::string_view(last->sql));
    for (auto i = range.first; i != range.second; ++i) {
      // Several idle statements can share one text, so the entry is matched by its place in the
      // list, not by key.
      if (i->second == last) {
        index_.erase(i);
        break;
      }
    }
    sqlite3_finalize(last->stmt);
    lru_.erase(last);
  }
}

void StatementCache::Clear() {
  // Statements checked out are not in the list, so they are left untouched.
  index_.clear();
  for (auto& e : lru_) sqlite3_finalize(e.stmt);
  lru_.clear();
}

}  // namespace db_odbc
