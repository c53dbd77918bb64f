#include "execution.h"

#include <strings.h>

#include <cstring>

#include "connection.h"
#include "parameter_arrays.h"
#include "sqlite_errors.h"
#include "text_util.h"

namespace db_odbc {

namespace {

const char* FirstWord(sqlite3_stmt* compiled) {
  const char* sql = sqlite3_sql(compiled);
  if (sql == nullptr) return "";
  while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n' || *sql == '(') ++sql;
  return sql;
}

// UPDATE or DELETE as the first word: these report "no row" as SQL_NO_DATA.
bool ChangesRows(sqlite3_stmt* compiled) {
  const char* sql = FirstWord(compiled);
  return strncasecmp(sql, "UPDATE", 6) == 0 || strncasecmp(sql, "DELETE", 6) == 0;
}

// INSERT, UPDATE, DELETE and REPLACE (also after WITH) have a row count;
// DDL and other statements report -1.
bool CountsRows(sqlite3_stmt* compiled) {
  const char* sql = FirstWord(compiled);
  if (strncasecmp(sql, "WITH", 4) == 0) return !sqlite3_stmt_readonly(compiled) && sqlite3_column_count(compiled) == 0;
  return ChangesRows(compiled) || strncasecmp(sql, "INSERT", 6) == 0 || strncasecmp(sql, "REPLACE", 7) == 0;
}

SQLRETURN EngineError(Stmt* stmt, int rc, bool while_preparing) {
  std::string message = sqlite3_errmsg(stmt->dbc->db);
  return stmt->diag.Error(SqlStateFor(rc, message, while_preparing), message, rc);
}

template <typename T>
T* Offset(T* p, const SQLULEN* offset) {
  if (p == nullptr || offset == nullptr) return p;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + *offset);
}

SQLRETURN CheckParametersBound(Stmt* stmt) {
  int count = sqlite3_bind_parameter_count(stmt->compiled);
  if (static_cast<size_t>(count) > stmt->params.size()) {
    return stmt->diag.Error("07002", "COUNT field incorrect: a parameter is not bound");
  }
  for (int i = 0; i < count; ++i) {
    if (!stmt->params[static_cast<size_t>(i)].bound) {
      return stmt->diag.Error("07002", "COUNT field incorrect: a parameter is not bound");
    }
  }
  return SQL_SUCCESS;
}

// Binds the parameters of a single execution: the bound buffers, and the
// values sent at execution in their place.
SQLRETURN BindRow(Stmt* stmt, Diagnostics& diag) {
  const int count = sqlite3_bind_parameter_count(stmt->compiled);
  // A statement without a result set is stepped to its end within this
  // call, so SQLite may read the application's buffers in place; a cursor
  // reads its parameters again at every fetch, when they may have changed.
  const bool in_place = sqlite3_column_count(stmt->compiled) == 0;
  if (stmt->param_scratch.size() < static_cast<size_t>(count)) stmt->param_scratch.resize(static_cast<size_t>(count));
  stmt->param_rows.Take(*stmt, count);
  SQLRETURN rc = stmt->param_rows.Bind(0, stmt->compiled, 0, in_place, stmt->param_scratch.data(),
                                       !stmt->pending.empty(), diag);
  if (rc != SQL_SUCCESS) return rc;
  for (Stmt::PendingValue& v : stmt->pending) {
    SQLLEN length = v.null ? SQL_NULL_DATA : static_cast<SQLLEN>(v.bytes.size());
    rc = BindParameterValue(stmt->compiled, static_cast<int>(v.param) + 1, stmt->params[v.param], v.bytes.data(),
                            &length, diag);
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQL_SUCCESS;
}

// Steps a bound statement for the first time and sets the cursor or the
// row count.
SQLRETURN Run(Stmt* stmt) {
  Dbc* dbc = stmt->dbc;
  SQLRETURN rc = BeginIfManualCommit(dbc, stmt->diag);
  if (rc != SQL_SUCCESS) return rc;
  ResetCursorState(stmt);
  stmt->row_count = -1;
  int step = sqlite3_step(stmt->compiled);
  if (step == SQLITE_ROW) {
    stmt->state = Stmt::State::kCursor;
    stmt->row_pending = true;
    return SQL_SUCCESS;
  }
  if (step != SQLITE_DONE) {
    SQLRETURN err = EngineError(stmt, step, false);
    sqlite3_reset(stmt->compiled);
    stmt->state = Stmt::State::kPrepared;
    return err;
  }
  if (sqlite3_column_count(stmt->compiled) > 0) {
    stmt->state = Stmt::State::kCursor;
    stmt->at_end = true;
    return SQL_SUCCESS;
  }
  if (stmt->counts_rows) stmt->row_count = sqlite3_changes(dbc->db);
  sqlite3_reset(stmt->compiled);
  stmt->state = Stmt::State::kPrepared;
  if (stmt->changes_rows && stmt->row_count == 0 && dbc->env->odbc_version != SQL_OV_ODBC2) return SQL_NO_DATA;
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN PrepareStatement(Stmt* stmt, std::string_view sql, bool native) {
  Dbc* dbc = stmt->dbc;
  if (stmt->compiled != nullptr && stmt->sql == sql && stmt->native == native) {
    // The same text again on this handle: keep the compiled statement.
    sqlite3_reset(stmt->compiled);
    stmt->state = Stmt::State::kPrepared;
    ResetCursorState(stmt);
    return SQL_SUCCESS;
  }
  ReleaseCompiled(stmt);
  sqlite3_stmt* compiled = nullptr;
  StatementCache::Refusal refusal;
  int rc = dbc->cache->Acquire(sql, native, &compiled, &refusal);
  if (rc == StatementCache::kNotTranslated) return stmt->diag.Error(refusal.sqlstate, refusal.message);
  if (rc == StatementCache::kMultipleStatements) {
    return stmt->diag.Error("42000", "Syntax error: only one statement can be executed at a time");
  }
  if (rc == SQLITE_MISUSE && compiled == nullptr) return stmt->diag.Error("42000", "Syntax error: empty statement");
  if (rc != SQLITE_OK) return EngineError(stmt, rc, true);
  stmt->compiled = compiled;
  stmt->sql.assign(sql);
  stmt->native = native;
  stmt->changes_rows = ChangesRows(compiled);
  stmt->counts_rows = CountsRows(compiled);
  const int columns = sqlite3_column_count(compiled);
  stmt->column_types.assign(static_cast<size_t>(columns), std::nullopt);
  for (int i = 0; i < columns; ++i) {
    if (const char* decl = sqlite3_column_decltype(compiled, i)) {
      stmt->column_types[static_cast<size_t>(i)] = ClassifyDeclaredType(decl);
    }
  }
  stmt->state = Stmt::State::kPrepared;
  return SQL_SUCCESS;
}

// Runs the statement with every parameter value in hand.
static SQLRETURN RunBound(Stmt* stmt);

SQLRETURN ExecutePrepared(Stmt* stmt) {
  if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
  if (stmt->state == Stmt::State::kCursor) return stmt->diag.Error("24000", "Invalid cursor state");
  sqlite3_reset(stmt->compiled);
  SQLRETURN rc = CheckParametersBound(stmt);
  if (rc != SQL_SUCCESS) return rc;
  // Parameters whose values come at execution (SQLPutData): ask for them.
  stmt->pending.clear();
  stmt->pending_current = -1;
  const int count = sqlite3_bind_parameter_count(stmt->compiled);
  for (int i = 0; i < count; ++i) {
    if (AtExecution(Offset(stmt->params[static_cast<size_t>(i)].indicator, stmt->param_bind_offset))) {
      stmt->pending.push_back(Stmt::PendingValue{static_cast<size_t>(i), {}, false});
    }
  }
  if (!stmt->pending.empty()) {
    if (stmt->paramset_size > 1) {
      stmt->pending.clear();
      return stmt->diag.Error("HYC00", "Optional feature not implemented (data at execution in a parameter array)");
    }
    stmt->need_data = true;
    return SQL_NEED_DATA;
  }
  return RunBound(stmt);
}

static SQLRETURN RunBound(Stmt* stmt) {
  if (stmt->paramset_size > 1) return RunArray(stmt);
  if (stmt->params_processed) *stmt->params_processed = 1;
  SQLRETURN rc = BindRow(stmt, stmt->diag);
  if (rc == SQL_SUCCESS) rc = Run(stmt);
  SetParamStatus(stmt, 0, SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR);
  stmt->pending.clear();
  return rc;
}

SQLRETURN NextPendingValue(Stmt* stmt, SQLPOINTER* token) {
  if (!stmt->need_data) return stmt->diag.Error("HY010", "Function sequence error: no data is asked for");
  ++stmt->pending_current;
  if (static_cast<size_t>(stmt->pending_current) < stmt->pending.size()) {
    // The token is the parameter's own buffer address, as bound.
    if (token) *token = stmt->params[stmt->pending[static_cast<size_t>(stmt->pending_current)].param].value;
    return SQL_NEED_DATA;
  }
  stmt->need_data = false;
  stmt->pending_current = -1;
  return RunBound(stmt);
}

SQLRETURN PutPendingValue(Stmt* stmt, SQLPOINTER data, SQLLEN length) {
  if (!stmt->need_data || stmt->pending_current < 0) {
    return stmt->diag.Error("HY010", "Function sequence error: no parameter is asked for");
  }
  Stmt::PendingValue& v = stmt->pending[static_cast<size_t>(stmt->pending_current)];
  const ParameterBinding& p = stmt->params[v.param];
  if (length == SQL_NULL_DATA) {
    v.null = true;
    return SQL_SUCCESS;
  }
  if (data == nullptr && length != 0) return stmt->diag.Error("HY009", "Invalid use of null pointer");
  const SQLSMALLINT c_type = p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
  const SQLLEN fixed = FixedCTypeSize(c_type);
  if (fixed > 0) {
    if (!v.bytes.empty()) return stmt->diag.Error("HY019", "Non-character and non-binary data sent in pieces");
    length = fixed;
  } else if (length == SQL_NTS) {
    if (c_type == SQL_C_WCHAR) {
      SQLLEN units = 0;
      while (static_cast<const SQLWCHAR*>(data)[units] != 0) ++units;
      length = units * static_cast<SQLLEN>(sizeof(SQLWCHAR));
    } else {
      length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
    }
  } else if (length < 0) {
    return stmt->diag.Error("HY090", "Invalid string or buffer length");
  }
  if (length > 0) v.bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
  return SQL_SUCCESS;
}

SQLRETURN ExecuteDirect(Stmt* stmt, std::string_view sql) {
  // A cursor left open is closed by the next statement on the handle.
  CloseCursor(stmt, false);
  SQLRETURN rc = PrepareStatement(stmt, sql, false);
  if (rc != SQL_SUCCESS) return rc;
  return ExecutePrepared(stmt);
}

SQLRETURN ExecuteCatalog(Stmt* stmt, const std::string& sql, const std::vector<std::string>& args) {
  CloseCursor(stmt, false);
  SQLRETURN rc = PrepareStatement(stmt, sql, true);
  if (rc != SQL_SUCCESS) return rc;
  sqlite3_reset(stmt->compiled);
  for (size_t i = 0; i < args.size(); ++i) {
    sqlite3_bind_text64(stmt->compiled, static_cast<int>(i + 1), args[i].data(), args[i].size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
  }
  return Run(stmt);
}

SQLRETURN FetchRow(Stmt* stmt) {
  if (stmt->state != Stmt::State::kCursor) return stmt->diag.Error("24000", "Invalid cursor state");
  stmt->get_data = GetDataState{};
  stmt->row_current = false;
  if (stmt->rows_fetched) *stmt->rows_fetched = 0;
  if (stmt->row_pending) {
    stmt->row_pending = false;
  } else {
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
  for (size_t i = 0; i < stmt->columns.size() && static_cast<int>(i) < count; ++i) {
    const ColumnBinding& b = stmt->columns[i];
    if (!b.bound) continue;
    const std::optional<DeclaredType>& declared = stmt->column_types[i];
    SQLRETURN rc = ReadColumn(stmt->compiled, static_cast<int>(i),
                              declared ? *declared : ColumnType(stmt, static_cast<int>(i), true), b.c_type,
                              Offset(b.target, stmt->bind_offset), b.buffer_length,
                              Offset(b.indicator, stmt->bind_offset), nullptr, stmt->diag);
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
