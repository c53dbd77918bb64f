/*
 * Drives a statement handle through its states: preparing takes a compiled statement from the
 * connection's cache, executing binds the parameters and makes the first step, and fetching
 * delivers rows into the bound columns. Because that first step may already produce a row, the row
 * is held as pending until the first fetch. Statements without result columns go straight back to
 * the prepared state. Closing a cursor resets the compiled statement but leaves it on the handle
 * for another execution.
 */
#include "execution.h"

#include <strings.h>

#include "connection.h"
#include "sqlite_errors.h"
#include "text_util.h"

namespace db_odbc {

namespace {

// UPDATE or DELETE as the first word: these report "no row" as SQL_NO_DATA.
bool ChangesRows(sqlite3_stmt* compiled) {
  const char* sql = sqlite3_sql(compiled);
  if (sql == nullptr) return false;
  while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n' || *sql == '(') ++sql;
  return strncasecmp(sql, "UPDATE", 6) == 0 || strncasecmp(sql, "DELETE", 6) == 0;
}

// Reads the connection's latest error text, so it has to run before another SQLite call on that
// connection replaces it.
SQLRETURN EngineError(Stmt* stmt, int rc, bool while_preparing) {
  std::string message = sqlite3_errmsg(stmt->dbc->db);
  return stmt->diag.Error(SqlStateFor(rc, message, while_preparing), message, rc);
}

void ResetCursorState(Stmt* stmt) {
  stmt->row_pending = stmt->row_current = stmt->at_end = false;
  stmt->get_data = GetDataState{};
}

// Steps a bound statement for the first time and sets the cursor or the
// row count.
SQLRETURN Run(Stmt* stmt) {
  Dbc* dbc = stmt->dbc;
  // In manual-commit mode the transaction has to be open before the step, because the step already
  // does the statement's work.
  SQLRETURN rc = BeginIfManualCommit(dbc, stmt->diag);
  if (rc != SQL_SUCCESS) return rc;
  ResetCursorState(stmt);
  stmt->row_count = -1;
  int step = sqlite3_step(stmt->compiled);
  if (step == SQLITE_ROW) {
    stmt->state = Stmt::State::kCursor;
    // SQLite is now positioned on row one. FetchRow must use this row before stepping, or the
    // first row would be lost.
    stmt->row_pending = true;
    return SQL_SUCCESS;
  }
  if (step != SQLITE_DONE) {
    SQLRETURN err = EngineError(stmt, step, false);
    sqlite3_reset(stmt->compiled);
    stmt->state = Stmt::State::kPrepared;
    return err;
  }
  // A query that finds nothing still has a result set, so it opens a cursor whose first fetch
  // returns SQL_NO_DATA.
  if (sqlite3_column_count(stmt->compiled) > 0) {
    stmt->state = Stmt::State::kCursor;
    stmt->at_end = true;
    return SQL_SUCCESS;
  }
  stmt->row_count = sqlite3_changes(dbc->db);
  sqlite3_reset(stmt->compiled);
  stmt->state = Stmt::State::kPrepared;
  if (stmt->changes_rows && stmt->row_count == 0 && dbc->env->odbc_version != SQL_OV_ODBC2) return SQL_NO_DATA;
  return SQL_SUCCESS;
}

SQLRETURN BindParameters(Stmt* stmt) {
  // SQLite reports the highest parameter number, not how many markers appear: a text with only ?3
  // needs three bound entries. Bindings beyond the count are ignored.
  int count = sqlite3_bind_parameter_count(stmt->compiled);
  if (static_cast<size_t>(count) > stmt->params.size()) {
    return stmt->diag.Error("07002", "COUNT field incorrect: a parameter is not bound");
  }
  for (int i = 0; i < count; ++i) {
    const ParameterBinding& p = stmt->params[static_cast<size_t>(i)];
    if (!p.bound) return stmt->diag.Error("07002", "COUNT field incorrect: a parameter is not bound");
    // SQLite numbers parameters from 1, the vector from 0.
    SQLRETURN rc = BindParameterValue(stmt->compiled, i + 1, p, stmt->diag);
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQL_SUCCESS;
}

// Shifts a bound address by a byte count that is read again at each fetch, so the application can
// move all its buffers by changing one value. A null pointer stays null and is not turned into a
// small bogus address.
template <typename T>
T* Offset(T* p, SQLULEN* offset) {
  if (p == nullptr || offset == nullptr) return p;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + *offset);
}

}  // namespace

SQLRETURN PrepareStatement(Stmt* stmt, std::string_view sql) {
  Dbc* dbc = stmt->dbc;
  if (stmt->compiled != nullptr && stmt->sql == sql) {
    // The same text again on this handle: keep the compiled statement.
    sqlite3_reset(stmt->compiled);
    stmt->state = Stmt::State::kPrepared;
    ResetCursorState(stmt);
    return SQL_SUCCESS;
  }
  // The old statement goes back before the new one is acquired, so a failed prepare leaves the
  // handle idle with nothing compiled.
  ReleaseCompiled(stmt);
  sqlite3_stmt* compiled = nullptr;
  int rc = dbc->cache->Acquire(sql, &compiled);
  if (rc == StatementCache::kMultipleStatements) {
    return stmt->diag.Error("42000", "Syntax error: only one statement can be executed at a time");
  }
  // The cache gives this code for blank text without SQLite having raised an error, so there is no
  // engine message to report.
  if (rc == SQLITE_MISUSE && compiled == nullptr) return stmt->diag.Error("42000", "Syntax error: empty statement");
  if (rc != SQLITE_OK) return EngineError(stmt, rc, true);
  stmt->compiled = compiled;
  stmt->sql.assign(sql);
  stmt->changes_rows = ChangesRows(compiled);
  stmt->state = Stmt::State::kPrepared;
  return SQL_SUCCESS;
}

SQLRETURN ExecutePrepared(Stmt* stmt) {
  if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
  if (stmt->state == Stmt::State::kCursor) return stmt->diag.Error("24000", "Invalid cursor state");
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  sqlite3_reset(stmt->compiled);
  SQLRETURN rc = BindParameters(stmt);
  if (rc != SQL_SUCCESS) return rc;
  return Run(stmt);
}

SQLRETURN ExecuteDirect(Stmt* stmt, std::string_view sql) {
  // A cursor left open is closed by the next statement on the handle.
  CloseCursor(stmt, false);
  SQLRETURN rc = PrepareStatement(stmt, sql);
  if (rc != SQL_SUCCESS) return rc;
  return ExecutePrepared(stmt);
}

// Binds the given arguments directly and never looks at the handle's own parameter bindings, which
// stay as the application set them.
SQLRETURN ExecuteCatalog(Stmt* stmt, const std::string& sql, const std::vector<std::string>& args) {
  CloseCursor(stmt, false);
  SQLRETURN rc = PrepareStatement(stmt, sql);
  if (rc != SQL_SUCCESS) return rc;
  sqlite3_reset(stmt->compiled);
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLITE_TRANSIENT makes SQLite copy each text, so the arguments need not live as long as the
    // cursor.
    sqlite3_bind_text64(stmt->compiled, static_cast<int>(i + 1), args[i].data(), args[i].size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
  }
  return Run(stmt);
}

SQLRETURN FetchRow(Stmt* stmt) {
  if (stmt->state != Stmt::State::kCursor) return stmt->diag.Error("24000", "Invalid cursor state");
  stmt->get_data = GetDataState{};
  stmt->row_current = false;
  // Zeroed first so that the end of data and a failed step both report no rows.
  if (stmt->rows_fetched) *stmt->rows_fetched = 0;
  if (stmt->row_pending) {
    stmt->row_pending = false;
  } else {
    // Stepping a finished statement again would start the query over, so the end is remembered. A
    // failed step sets the same flag.
    if (stmt->at_end) return SQL_NO_DATA;
    int step = sqlite3_step(stmt->compiled);
    if (step == SQLITE_DONE) {
      stmt->at_end = true;
      return SQL_NO_DATA;
    }
    if (step != SQLITE_ROW) {
      stmt->at_end = true;
      return EngineError(stmt, step, false);
    }
  }
  stmt->row_current = true;
  int count = sqlite3_column_count(stmt->compiled);
  SQLRETURN result = SQL_SUCCESS;
  // Bindings outlast a cursor, so there may be more of them than this result has columns; the
  // surplus is skipped.
  for (size_t i = 0; i < stmt->columns.size() && static_cast<int>(i) < count; ++i) {
    const ColumnBinding& b = stmt->columns[i];
    if (!b.bound) continue;
    SQLRETURN rc = ReadColumn(stmt->compiled, static_cast<int>(i), b.c_type, Offset(b.target, stmt->bind_offset),
                              b.buffer_length, Offset(b.indicator, stmt->bind_offset), nullptr, stmt->diag);
    // The worst outcome wins: a cut value in column 1 followed by an error in column 2 gives
    // SQL_ERROR, yet the remaining columns are still read.
    if (rc == SQL_ERROR) {
      result = SQL_ERROR;
    } else if (rc == SQL_SUCCESS_WITH_INFO && result == SQL_SUCCESS) {
      result = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (stmt->rows_fetched) *stmt->rows_fetched = 1;
  if (stmt->row_status) {
    stmt->row_status[0] = result == SQL_SUCCESS           ? SQL_ROW_SUCCESS
                          : result == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO
                                                            : SQL_ROW_ERROR;
  }
  return result;
}

// With must_be_open false, a handle without a cursor is a quiet success, which lets the execute
// functions call this unconditionally.
SQLRETURN CloseCursor(Stmt* stmt, bool must_be_open) {
  if (stmt->state != Stmt::State::kCursor) {
    if (must_be_open) return stmt->diag.Error("24000", "Invalid cursor state");
    return SQL_SUCCESS;
  }
  sqlite3_reset(stmt->compiled);
  stmt->state = Stmt::State::kPrepared;
  ResetCursorState(stmt);
  return SQL_SUCCESS;
}

}  // namespace db_odbc
