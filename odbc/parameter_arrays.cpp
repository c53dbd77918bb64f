#include "parameter_arrays.h"

#include <algorithm>
#include <string>

#include "connection.h"
#include "sqlite_errors.h"

namespace db_odbc {

namespace {

// Rows of one execution of a group. SQLite's own work for a short row falls
// from about 3.4k instructions alone to 1.4k in a group of 16 and 1.2k in one
// of 64, and hardly further beyond; compiling the statement for 64 rows costs
// about what 250 rows save.
constexpr int kGroupRows = 64;
// An array of fewer rows runs row by row unless the group's statement is
// compiled already (on the statement handle or in the connection's cache).
constexpr SQLULEN kRowsWorthCompiling = 8 * kGroupRows;

// Bytes of a converted parameter text whose room is kept for the next
// execution.
constexpr size_t kScratchKept = 16 * 1024;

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

// One execution of a parameter array under way.
struct ArrayRun {
  Stmt* stmt;
  Dbc* dbc;
  bool own_transaction;  // the driver's transaction, committed at the end
  SQLLEN changes = 0;
  SQLULEN written = 0, failed = 0;
  bool stopped = false;
  bool lost = false;  // the engine rolled the transaction back on its own
};

void Written(ArrayRun& run, SQLULEN row) {
  ++run.written;
  SetParamStatus(run.stmt, row, SQL_PARAM_SUCCESS);
}

// The row's diagnostics, marked with its number.
void Failed(ArrayRun& run, SQLULEN row, const Diagnostics& row_diag) {
  for (const DiagRecord& r : row_diag.records()) run.stmt->diag.AddRecord(r, static_cast<SQLLEN>(row + 1));
  ++run.failed;
  SetParamStatus(run.stmt, row, SQL_PARAM_ERROR);
}

void AddEngineError(Dbc* dbc, int rc, Diagnostics& diag) {
  std::string message = sqlite3_errmsg(dbc->db);
  diag.Add(SqlStateFor(rc, message, false), message, rc);
}

// Row `row` alone, on the statement itself.
void RunOneRow(ArrayRun& run, SQLULEN row) {
  Stmt* stmt = run.stmt;
  sqlite3* db = run.dbc->db;
  if (stmt->params_processed) *stmt->params_processed = row + 1;
  sqlite3_reset(stmt->compiled);
  Diagnostics row_diag;
  SQLRETURN rc = stmt->param_rows.Bind(row, stmt->compiled, 0, true, stmt->param_scratch.data(), false, row_diag);
  if (rc == SQL_SUCCESS && !run.own_transaction) {
    rc = BeginIfManualCommit(run.dbc, row_diag);
    run.stopped = rc != SQL_SUCCESS;  // no transaction: no row can be written
  }
  if (rc == SQL_SUCCESS) {
    const bool was_open = !sqlite3_get_autocommit(db);
    const int step = sqlite3_step(stmt->compiled);
    if (step == SQLITE_DONE || step == SQLITE_ROW) {
      run.changes += sqlite3_changes(db);
      Written(run, row);
      return;
    }
    AddEngineError(run.dbc, step, row_diag);
    run.lost = was_open && sqlite3_get_autocommit(db);
    run.stopped = run.lost || !RefusedValue(step);
  }
  Failed(run, row, row_diag);
}

void RunRowsOneByOne(ArrayRun& run, const SQLULEN* rows, int count) {
  for (int k = 0; k < count; ++k) {
    if (run.stopped) {
      SetParamStatus(run.stmt, rows[k], SQL_PARAM_UNUSED);
    } else {
      RunOneRow(run, rows[k]);
    }
  }
}

// The statement that runs a group of rows, or null when the array runs row
// by row: the statement is not of the shape, or the array is too short to
// pay for compiling it.
sqlite3_stmt* GroupStatement(Stmt* stmt, SQLULEN rows) {
  Stmt::RowGroups& g = stmt->row_groups;
  if (!g.examined) {
    g.examined = true;
    g.form = MultiRowInsertOf(sqlite3_sql(stmt->compiled));
    const int markers = sqlite3_bind_parameter_count(stmt->compiled);
    if (g.form && g.form->markers == markers) {
      // Within the engine's limit on the markers of one statement.
      const int limit = sqlite3_limit(stmt->dbc->db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
      g.rows = markers > 0 ? std::min(kGroupRows, limit / markers) : kGroupRows;
    }
    if (!g.form || g.rows < 2) {
      g.form.reset();
      return nullptr;
    }
    g.sql = g.form->Text(g.rows);
  }
  if (!g.form) return nullptr;
  if (g.compiled != nullptr) return g.compiled;
  if (rows < kRowsWorthCompiling && !stmt->dbc->cache->Holds(g.sql, true)) return nullptr;
  StatementCache::Refusal refusal;
  if (stmt->dbc->cache->Acquire(g.sql, true, &g.compiled, &refusal) != SQLITE_OK) {
    g.compiled = nullptr;
    g.form.reset();
  }
  return g.compiled;
}

enum SavepointStep { kSavepoint = 0, kRelease = 1, kRollbackTo = 2 };

bool Savepoint(Dbc* dbc, SavepointStep step) {
  static const char* const kText[] = {"SAVEPOINT dbu_row_group", "RELEASE dbu_row_group",
                                      "ROLLBACK TO dbu_row_group"};
  sqlite3_stmt*& s = dbc->row_group_savepoint[step];
  if (s == nullptr && sqlite3_prepare_v3(dbc->db, kText[step], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    s = nullptr;
    return false;
  }
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// The engine rolled the transaction back while it ran a group: the rows of
// the group again, one by one, inside a transaction of their own that is
// always rolled back, until one ends the transaction as the group did. Its
// index in rows, with its diagnostic in row_diag and the changes of the
// rows before it in *changes; -1 when none does (the failure did not come
// back).
int RowThatEndsTheTransaction(ArrayRun& run, const SQLULEN* rows, int count, Diagnostics& row_diag,
                              SQLLEN* changes) {
  Stmt* stmt = run.stmt;
  sqlite3* db = run.dbc->db;
  Diagnostics ignored;
  if (ExecSimple(run.dbc, "BEGIN", ignored) != SQL_SUCCESS) return -1;
  *changes = 0;
  for (int k = 0; k < count; ++k) {
    sqlite3_reset(stmt->compiled);
    if (stmt->param_rows.Bind(rows[k], stmt->compiled, 0, true, stmt->param_scratch.data(), false, ignored) !=
        SQL_SUCCESS) {
      continue;
    }
    const int step = sqlite3_step(stmt->compiled);
    if (step == SQLITE_DONE || step == SQLITE_ROW) {
      *changes += sqlite3_changes(db);
      continue;
    }
    if (sqlite3_get_autocommit(db)) {
      AddEngineError(run.dbc, step, row_diag);
      sqlite3_reset(stmt->compiled);
      return k;
    }
  }
  sqlite3_reset(stmt->compiled);
  ExecSimple(run.dbc, "ROLLBACK", ignored);
  return -1;
}

// The rows as one execution of the group's statement (count is its rows).
void RunGroup(ArrayRun& run, sqlite3_stmt* group, const SQLULEN* rows, int count) {
  Stmt* stmt = run.stmt;
  Dbc* dbc = run.dbc;
  sqlite3* db = dbc->db;
  const ParameterRows& values = stmt->param_rows;
  if (stmt->params_processed) *stmt->params_processed = rows[count - 1] + 1;
  sqlite3_reset(group);
  // A value that cannot be bound is its row's failure alone: then, and
  // without a transaction to hold a savepoint, the rows go one by one.
  Diagnostics ignored;
  bool ready = run.own_transaction || BeginIfManualCommit(dbc, ignored) == SQL_SUCCESS;
  for (int k = 0; ready && k < count; ++k) {
    ready = values.Bind(rows[k], group, k * values.count(), true, stmt->param_scratch.data(), false, ignored) ==
            SQL_SUCCESS;
  }
  if (!ready || sqlite3_get_autocommit(db) || !Savepoint(dbc, kSavepoint)) {
    RunRowsOneByOne(run, rows, count);
    return;
  }
  const int step = sqlite3_step(group);
  if (step == SQLITE_DONE) {
    run.changes += sqlite3_changes(db);
    sqlite3_reset(group);
    Savepoint(dbc, kRelease);
    for (int k = 0; k < count; ++k) Written(run, rows[k]);
    return;
  }
  Diagnostics group_diag;
  AddEngineError(dbc, step, group_diag);
  sqlite3_reset(group);
  if (!sqlite3_get_autocommit(db)) {
    // The engine took back the statement, or, where a conflict was resolved
    // by FAIL, kept the rows before it: the savepoint takes back whatever the
    // group left, and its rows run one by one.
    if (Savepoint(dbc, kRollbackTo) && Savepoint(dbc, kRelease)) {
      if ((step & 0xff) == SQLITE_BUSY) {
        // The write lock was not had within the busy timeout, at the first
        // row: one by one, that row would wait as long again and fail, and
        // the rest not run.
        if (stmt->params_processed) *stmt->params_processed = rows[0] + 1;
        Failed(run, rows[0], group_diag);
        run.stopped = true;
        for (int k = 1; k < count; ++k) SetParamStatus(stmt, rows[k], SQL_PARAM_UNUSED);
        return;
      }
      RunRowsOneByOne(run, rows, count);
      return;
    }
    // What the group left cannot be taken back: nor can the transaction be
    // kept.
    ExecSimple(dbc, "ROLLBACK", ignored);
    run.lost = run.stopped = true;
    for (int k = 0; k < count; ++k) Failed(run, rows[k], group_diag);
    return;
  }
  // The transaction is gone with the group: learn the row that ended it, as
  // if the rows had run one by one.
  run.lost = run.stopped = true;
  Diagnostics row_diag;
  SQLLEN changes = 0;
  const int at = RowThatEndsTheTransaction(run, rows, count, row_diag, &changes);
  if (at < 0) {
    // It did not come back: any of the rows may have caused it.
    for (const DiagRecord& r : group_diag.records()) stmt->diag.AddRecord(r, SQL_ROW_NUMBER_UNKNOWN);
    for (int k = 0; k < count; ++k) {
      ++run.failed;
      SetParamStatus(stmt, rows[k], SQL_PARAM_ERROR);
    }
    return;
  }
  if (stmt->params_processed) *stmt->params_processed = rows[at] + 1;
  run.changes += changes;
  for (int k = 0; k < at; ++k) Written(run, rows[k]);
  Failed(run, rows[at], row_diag);
  for (int k = at + 1; k < count; ++k) SetParamStatus(stmt, rows[k], SQL_PARAM_UNUSED);
}

}  // namespace

void SetParamStatus(Stmt* stmt, SQLULEN row, SQLUSMALLINT status) {
  if (stmt->param_status) stmt->param_status[row] = status;
}

SQLRETURN RunArray(Stmt* stmt) {
  Dbc* dbc = stmt->dbc;
  const SQLULEN rows = stmt->paramset_size;
  if (stmt->params_processed) *stmt->params_processed = 0;
  if (sqlite3_column_count(stmt->compiled) > 0) {
    return stmt->diag.Error("HYC00", "Optional feature not implemented (parameter arrays for a statement that returns rows)");
  }
  ResetCursorState(stmt);
  stmt->row_count = -1;
  ArrayRun run{stmt, dbc, dbc->autocommit && sqlite3_get_autocommit(dbc->db) && !sqlite3_stmt_readonly(stmt->compiled)};
  if (run.own_transaction) {
    SQLRETURN begun = ExecSimple(dbc, "BEGIN", stmt->diag);
    if (begun != SQL_SUCCESS) return begun;
  }
  // The statement's parameters are read in place, SQLite's texts converted
  // into one scratch buffer for each parameter of a group.
  const int count = sqlite3_bind_parameter_count(stmt->compiled);
  stmt->param_rows.Take(*stmt, count);
  sqlite3_stmt* group = GroupStatement(stmt, rows);
  const int group_rows = group ? stmt->row_groups.rows : 1;
  const size_t scratch = static_cast<size_t>(count) * static_cast<size_t>(group_rows);
  if (stmt->param_scratch.size() < scratch) stmt->param_scratch.resize(scratch);
  SQLULEN gathered[kGroupRows];
  int filled = 0;
  for (SQLULEN row = 0; row < rows; ++row) {
    if (run.stopped || (stmt->param_operation && stmt->param_operation[row] == SQL_PARAM_IGNORE)) {
      SetParamStatus(stmt, row, SQL_PARAM_UNUSED);
      continue;
    }
    if (group == nullptr) {
      RunOneRow(run, row);
      continue;
    }
    gathered[filled++] = row;
    if (filled == group_rows) {
      RunGroup(run, group, gathered, filled);
      filled = 0;
    }
  }
  RunRowsOneByOne(run, gathered, filled);  // fewer than a group at the end
  sqlite3_reset(stmt->compiled);
  // The scratch texts are kept for the next execution, but not the room of
  // long ones: a group's worth of them would stay with the handle.
  for (std::string& text : stmt->param_scratch) {
    if (text.capacity() > kScratchKept) std::string().swap(text);
  }
  stmt->state = Stmt::State::kPrepared;
  bool lost = run.lost;
  if (run.own_transaction && !lost) {
    if (ExecSimple(dbc, run.written > 0 ? "COMMIT" : "ROLLBACK", stmt->diag) != SQL_SUCCESS) {
      if (!sqlite3_get_autocommit(dbc->db)) {
        // Still open (busy): rolled back here, so nothing of it is in.
        ExecSimple(dbc, "ROLLBACK", stmt->diag);
      } else if (run.written > 0) {
        // Ended by the engine while committing (an I/O error): the rows
        // may or may not be in the file.
        stmt->diag.Add("40003", "Statement completion unknown: the commit of the parameter array failed, so its "
                                "rows may or may not be written");
      }
      lost = true;
    }
  }
  if (run.own_transaction && lost) {
    // Nothing of the array is written.
    for (SQLULEN row = 0; row < rows && stmt->param_status; ++row) {
      if (stmt->param_status[row] == SQL_PARAM_SUCCESS) stmt->param_status[row] = SQL_PARAM_ERROR;
    }
    run.failed += run.written;
    run.written = 0;
    run.changes = 0;
  }
  if (stmt->counts_rows) stmt->row_count = run.changes;
  if (run.failed == 0) {
    if (stmt->changes_rows && run.changes == 0 && dbc->env->odbc_version != SQL_OV_ODBC2) return SQL_NO_DATA;
    return SQL_SUCCESS;
  }
  // SQL_ERROR even when other rows were written: clients that ignore
  // SQL_SUCCESS_WITH_INFO (pyodbc's fast_executemany does) would otherwise
  // lose a refused row without a word. The status array tells which rows
  // are in.
  return SQL_ERROR;
}

}  // namespace db_odbc
