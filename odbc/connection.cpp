#include "connection.h"

#include <unistd.h>

#include <chrono>

#include "access_functions.h"
#include "driver_settings.h"
#include "execution.h"
#include "sqlite_errors.h"
#include "text_util.h"

namespace db_odbc {

SQLRETURN ExecSimple(Dbc* dbc, const char* sql, Diagnostics& diag) {
  char* err = nullptr;
  int rc = sqlite3_exec(dbc->db, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return SQL_SUCCESS;
  std::string message = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return diag.Error(SqlStateFor(rc, message, false), message, rc);
}

SQLRETURN OpenDatabase(Dbc* dbc, const std::string& path, const std::string& driver_name) {
  Diagnostics& diag = dbc->diag;
  if (path.empty()) return diag.Error("08001", "No database file given (DBQ=)");
  // SQLite would create a missing file with SQLITE_OPEN_CREATE only; checking
  // first gives a clear message for the common mistake.
  if (access(path.c_str(), F_OK) != 0) return diag.Error("08001", "Database file not found: " + path);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (dbc->access_mode == SQL_MODE_READ_ONLY) flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return diag.Error("08001", "Cannot open " + path + ": " + message, rc);
  }
  // The functions and collation the dialect translation relies on.
  rc = RegisterAccessFunctions(db);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return diag.Error("08001", std::string("Cannot open ") + path + ": " + sqlite3_errstr(rc), rc);
  }
  DriverSettings settings = ReadDriverSettings(driver_name);
  dbc->busy.set_timeout(std::chrono::milliseconds(settings.busy_timeout_ms));
  sqlite3_busy_handler(db, db_utils::platform::WaitWhileBusy, &dbc->busy);
  dbc->db = db;
  // The pragmas also make SQLite read the file header: a file that is not a
  // database fails here rather than at the first statement.
  const std::string pragmas = settings.Pragmas();
  Diagnostics scratch;
  // While another connection opens or closes the same WAL file (building or
  // removing its shared-memory index), SQLite can answer busy without asking
  // the busy handler. Connecting is rare: wait it out within the timeout.
  db_utils::platform::BusyWait openWait(dbc->busy.timeout());  // the handler's own may run inside
  SQLRETURN applied = db_utils::platform::RetryWhileBusy(
      openWait,
      [&] {
        scratch = Diagnostics();
        return ExecSimple(dbc, pragmas.c_str(), scratch);
      },
      [db](SQLRETURN result) {
        return result != SQL_SUCCESS && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY;
      });
  if (applied != SQL_SUCCESS) {
    std::string message = scratch.records().empty() ? "" : scratch.records().front().message;
    int code = sqlite3_errcode(db);
    sqlite3_close_v2(db);
    dbc->db = nullptr;
    return diag.Error("08001", "Cannot use " + path + " as a database: " + message, code);
  }
  dbc->cache = std::make_unique<StatementCache>(db);
  dbc->database = path;
  dbc->driver_name = driver_name;
  dbc->sync_at_close = EqualsIgnoreCase(settings.journal_mode, "WAL") &&
                       EqualsIgnoreCase(settings.synchronous, "NORMAL");
  return SQL_SUCCESS;
}

namespace {

// Syncs the WAL file of the connection; true when that worked or there is
// no WAL open to sync.
bool SyncWal(sqlite3* db) {
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK ||
      wal == nullptr || wal->pMethods == nullptr) {
    return true;
  }
  return wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

}  // namespace

bool CloseDatabase(Dbc* dbc) {
  while (!dbc->statements.empty()) DestroyStatement(dbc->statements.back());
  dbc->cache.reset();
  bool durable = true;
  if (dbc->db != nullptr) {
    // At NORMAL the connection's commits wait in the WAL for a sync that
    // SQLite's own close makes only as part of a checkpoint, and whose
    // failure it does not report: the sync is made here, and told.
    if (dbc->sync_at_close && sqlite3_total_changes64(dbc->db) > 0) durable = SyncWal(dbc->db);
    // An open manual transaction is rolled back by closing.
    sqlite3_close_v2(dbc->db);
    dbc->db = nullptr;
  }
  dbc->database.clear();
  dbc->sync_at_close = false;
  return durable;
}

SQLRETURN BeginIfManualCommit(Dbc* dbc, Diagnostics& diag) {
  if (dbc->autocommit || !sqlite3_get_autocommit(dbc->db)) return SQL_SUCCESS;
  return ExecSimple(dbc, "BEGIN", diag);
}

SQLRETURN EndTransaction(Dbc* dbc, SQLSMALLINT completion, Diagnostics& diag) {
  if (dbc->db == nullptr) return diag.Error("08003", "Connection not open");
  if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) return diag.Error("HY012", "Invalid transaction operation code");
  if (sqlite3_get_autocommit(dbc->db)) return SQL_SUCCESS;  // nothing open
  // Open cursors would keep a read transaction alive; ODBC lets cursors be
  // closed at the end of a transaction.
  for (Stmt* s : dbc->statements) CloseCursor(s, false);
  return ExecSimple(dbc, completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK", diag);
}

}  // namespace db_odbc
