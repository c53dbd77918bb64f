#include "execution.h"

#include <strings.h>

#include <cstring>

#include "connection.h"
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

template <typename T>
T* Offset(T* p, const SQLULEN* offset) {
  if (p == nullptr || offset == nullptr) return p;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + *offset);
}

template <typename T>
T* Advance(T* p, SQLULEN bytes) {
  if (p == nullptr) return p;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + bytes);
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

bool AtExecution(const SQLLEN* indicator) {
  return indicator != nullptr && (*indicator == SQL_DATA_AT_EXEC || *indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

// Binds the parameters of row `row` of the parameter set (0 for a single
// execution): column-wise, each parameter's buffer is an array of values of
// its C type (or of buffer_length bytes for character and binary data) and
// its indicator an array of SQLLEN; row-wise, row i is param_bind_type bytes
// after row 0. SQL_ATTR_PARAM_BIND_OFFSET_PTR adds to every address.
SQLRETURN BindRow(Stmt* stmt, SQLULEN row, Diagnostics& diag) {
  int count = sqlite3_bind_parameter_count(stmt->compiled);
  // A statement without a result set is stepped to its end within this
  // call, so SQLite may read the application's buffers in place; a cursor
  // reads its parameters again at every fetch, when they may have changed.
  const bool in_place = sqlite3_column_count(stmt->compiled) == 0;
  if (stmt->param_scratch.size() < static_cast<size_t>(count)) stmt->param_scratch.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const ParameterBinding& p = stmt->params[static_cast<size_t>(i)];
    SQLPOINTER value = Offset(static_cast<char*>(p.value), stmt->param_bind_offset);
    SQLLEN* indicator = Offset(p.indicator, stmt->param_bind_offset);
    if (row > 0) {
      if (stmt->param_bind_type == SQL_PARAM_BIND_BY_COLUMN) {
        SQLSMALLINT c_type = p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
        SQLLEN size = FixedCTypeSize(c_type);
        if (size == 0) size = p.buffer_length;
        value = Advance(static_cast<char*>(value), row * static_cast<SQLULEN>(size));
        indicator = indicator ? indicator + row : nullptr;
      } else {
        value = Advance(static_cast<char*>(value), row * stmt->param_bind_type);
        indicator = Advance(indicator, row * stmt->param_bind_type);
      }
    }
    if (!stmt->pending.empty() && AtExecution(indicator)) continue;  // sent with SQLPutData
    SQLRETURN rc = BindParameterValue(stmt->compiled, i + 1, p, value, indicator, diag,
                                      BindBuffers{in_place, &stmt->param_scratch[static_cast<size_t>(i)]});
    if (rc != SQL_SUCCESS) return rc;
  }
  // Values sent at execution, in place of their buffers.
  for (Stmt::PendingValue& v : stmt->pending) {
    SQLLEN length = v.null ? SQL_NULL_DATA : static_cast<SQLLEN>(v.bytes.size());
    SQLRETURN rc = BindParameterValue(stmt->compiled, static_cast<int>(v.param) + 1, stmt->params[v.param],
                                      v.bytes.data(), &length, diag);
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

// A refused value (a constraint, a mismatch, a value too big) costs only its
// row of a parameter array; any other failure stops the array.
bool RefusedValue(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

void SetStatus(Stmt* stmt, SQLULEN row, SQLUSMALLINT status) {
  if (stmt->param_status) stmt->param_status[row] = status;
}

// Executes the statement once per row of the parameter set, in order. A row
// the database refuses is SQL_PARAM_ERROR (with a diagnostic record naming
// its row) and the others are still written, and the execution answers
// SQL_ERROR; a failure of the database
// itself stops the array, and the rows after it are SQL_PARAM_UNUSED. In
// autocommit mode the whole array is one transaction, committed at the end;
// should the engine roll it back on its own, or the commit fail, each row is
// SQL_PARAM_ERROR (a commit the engine ended with an I/O error adds 40003:
// its rows may be in the file or not). In manual-commit mode the rows
// join the open transaction, and the array stops if the engine rolls that
// back (the connection attribute SQL_ATTR_DBU_TRANSACTION_OPEN tells).
SQLRETURN RunArray(Stmt* stmt) {
  Dbc* dbc = stmt->dbc;
  const SQLULEN rows = stmt->paramset_size;
  if (stmt->params_processed) *stmt->params_processed = 0;
  if (sqlite3_column_count(stmt->compiled) > 0) {
    return stmt->diag.Error("HYC00", "Optional feature not implemented (parameter arrays for a statement that returns rows)");
  }
  ResetCursorState(stmt);
  stmt->row_count = -1;
  const bool own_transaction = dbc->autocommit && sqlite3_get_autocommit(dbc->db) && !sqlite3_stmt_readonly(stmt->compiled);
  if (own_transaction) {
    SQLRETURN begun = ExecSimple(dbc, "BEGIN", stmt->diag);
    if (begun != SQL_SUCCESS) return begun;
  }
  SQLLEN changes = 0;
  SQLULEN written = 0, failed = 0;
  bool stopped = false;
  bool lost = false;  // the engine rolled the transaction back on its own
  for (SQLULEN row = 0; row < rows; ++row) {
    if (stopped || (stmt->param_operation && stmt->param_operation[row] == SQL_PARAM_IGNORE)) {
      SetStatus(stmt, row, SQL_PARAM_UNUSED);
      continue;
    }
    if (stmt->params_processed) *stmt->params_processed = row + 1;
    sqlite3_reset(stmt->compiled);
    Diagnostics row_diag;
    SQLRETURN rc = BindRow(stmt, row, row_diag);
    if (rc == SQL_SUCCESS && !own_transaction) {
      rc = BeginIfManualCommit(dbc, row_diag);
      stopped = rc != SQL_SUCCESS;  // no transaction: no row can be written
    }
    int step = SQLITE_DONE;
    if (rc == SQL_SUCCESS) {
      const bool was_open = !sqlite3_get_autocommit(dbc->db);
      step = sqlite3_step(stmt->compiled);
      if (step == SQLITE_DONE || step == SQLITE_ROW) {
        changes += sqlite3_changes(dbc->db);
        ++written;
        SetStatus(stmt, row, SQL_PARAM_SUCCESS);
        continue;
      }
      std::string message = sqlite3_errmsg(dbc->db);
      row_diag.Add(SqlStateFor(step, message, false), message, step);
      lost = was_open && sqlite3_get_autocommit(dbc->db);
      stopped = lost || !RefusedValue(step);
    }
    // Refused: the row's diagnostics, marked with its number.
    for (const DiagRecord& r : row_diag.records()) {
      stmt->diag.AddRecord(r, static_cast<SQLLEN>(row + 1));
    }
    ++failed;
    SetStatus(stmt, row, SQL_PARAM_ERROR);
  }
  sqlite3_reset(stmt->compiled);
  stmt->state = Stmt::State::kPrepared;
  if (own_transaction && !lost) {
    if (ExecSimple(dbc, written > 0 ? "COMMIT" : "ROLLBACK", stmt->diag) != SQL_SUCCESS) {
      if (!sqlite3_get_autocommit(dbc->db)) {
        // Still open (busy): rolled back here, so nothing of it is in.
        ExecSimple(dbc, "ROLLBACK", stmt->diag);
      } else if (written > 0) {
        // Ended by the engine while committing (an I/O error): the rows
        // may or may not be in the file.
        stmt->diag.Add("40003", "Statement completion unknown: the commit of the parameter array failed, so its "
                                "rows may or may not be written");
      }
      lost = true;
    }
  }
  if (own_transaction && lost) {
    // Nothing of the array is written.
    for (SQLULEN row = 0; row < rows && stmt->param_status; ++row) {
      if (stmt->param_status[row] == SQL_PARAM_SUCCESS) stmt->param_status[row] = SQL_PARAM_ERROR;
    }
    failed += written;
    written = 0;
    changes = 0;
  }
  if (stmt->counts_rows) stmt->row_count = changes;
  if (failed == 0) {
    if (stmt->changes_rows && changes == 0 && dbc->env->odbc_version != SQL_OV_ODBC2) return SQL_NO_DATA;
    return SQL_SUCCESS;
  }
  // SQL_ERROR even when other rows were written: clients that ignore
  // SQL_SUCCESS_WITH_INFO (pyodbc's fast_executemany does) would otherwise
  // lose a refused row without a word. The status array tells which rows
  // are in.
  return SQL_ERROR;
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
  SQLRETURN rc = BindRow(stmt, 0, stmt->diag);
  if (rc == SQL_SUCCESS) rc = Run(stmt);
  SetStatus(stmt, 0, SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR);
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
