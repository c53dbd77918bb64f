/*
 * Turns opaque ODBC handles into typed pointers by checking their tag, picks a result column's
 * type, and tears statements down, with DestroyStatement going through ReleaseCompiled first.
 */
#include "handles.h"

#include <algorithm>

namespace db_odbc {

namespace {
template <typename T>
T* Cast(SQLHANDLE h, HandleTag tag) {
  if (h == nullptr) return nullptr;
  auto* base = static_cast<HandleBase*>(h);
  return base->tag == tag ? static_cast<T*>(base) : nullptr;
}
}  // namespace

Env* AsEnv(SQLHANDLE h) { return Cast<Env>(h, HandleTag::kEnv); }
Dbc* AsDbc(SQLHANDLE h) { return Cast<Dbc>(h, HandleTag::kDbc); }
Stmt* AsStmt(SQLHANDLE h) { return Cast<Stmt>(h, HandleTag::kStmt); }
Desc* AsDesc(SQLHANDLE h) { return Cast<Desc>(h, HandleTag::kDesc); }

DeclaredType ColumnType(const Stmt* stmt, int index, bool row_available) {
  const auto i = static_cast<size_t>(index);
  if (i < stmt->column_types.size() && stmt->column_types[i]) return *stmt->column_types[i];
  // In SELECT a, a + 1 with a declared, index 1 has no declared type, so its type can change from
  // row to row.
  return TypeOfStorageClass(row_available ? sqlite3_column_type(stmt->compiled, index) : SQLITE_TEXT);
}

void ReleaseCompiled(Stmt* stmt) {
  if (stmt->compiled != nullptr) {
    if (stmt->dbc->cache) {
      // Must run before the fields below are cleared, since sql and native form the key the cache
      // gets.
      stmt->dbc->cache->Release(stmt->sql, stmt->native, stmt->compiled);
    } else {
      sqlite3_finalize(stmt->compiled);
    }
  }
  stmt->compiled = nullptr;
  stmt->sql.clear();
  stmt->native = false;
  stmt->changes_rows = false;
  stmt->counts_rows = false;
  stmt->column_types.clear();
  stmt->state = Stmt::State::kIdle;
  stmt->row_pending = stmt->row_current = stmt->at_end = false;
  stmt->get_data = GetDataState{};
  stmt->pending.clear();
  stmt->pending_current = -1;
  stmt->need_data = false;
}

void DestroyStatement(Stmt* stmt) {
  // Stmt has no destructor that gives back compiled, so deleting without this step would leak it.
  ReleaseCompiled(stmt);
  auto& list = stmt->dbc->statements;
  list.erase(std::remove(list.begin(), list.end(), stmt), list.end());
  delete stmt;
}

}  // namespace db_odbc
