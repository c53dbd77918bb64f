// Connecting: SQLDriverConnect, SQLConnect, SQLDisconnect, SQLEndTran.
#include <mutex>
#include <string>

#include "api_guard.h"
#include "connection.h"
#include "connection_string.h"
#include "driver_settings.h"
#include "handles.h"
#include "text_util.h"

using namespace db_odbc;

namespace {

// The odbcinst.ini section the driver's settings come from when a data
// source does not name one.
constexpr const char* kDefaultDriverName = "Microsoft Access Driver (*.mdb)";

// Returns the DBQ entry of the data source, and reads the Database entry only when DBQ comes back
// empty. If both are empty the result is an empty path, which the callers hand to OpenDatabase as
// it is.
std::string DataSourceDatabase(const std::string& dsn) {
  std::string path = ReadDataSourceValue(dsn, "DBQ");
  if (path.empty()) path = ReadDataSourceValue(dsn, "Database");
  return path;
}

}  // namespace

extern "C" {

// The window handle and the completion mode are ignored, so this never prompts: whatever the
// string and its data source leave out is filled from defaults or passed on empty.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in_text, SQLSMALLINT in_length,
                                   SQLCHAR* out_text, SQLSMALLINT out_capacity, SQLSMALLINT* out_length,
                                   SQLUSMALLINT) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (dbc->connected()) return dbc->diag.Error("08002", "Connection name in use");
    if (in_text == nullptr) return dbc->diag.Error("HY009", "Invalid use of null pointer");
    ConnectionString cs = ConnectionString::Parse(InputText(in_text, in_length));
    std::string dsn = cs.Get("DSN").value_or("");
    // The path is settled in a fixed order: DBQ in the string, then DATABASE in the string, then
    // the data source. A string with both a DSN and a DBQ therefore opens the DBQ file.
    std::string path = cs.Get("DBQ").value_or(cs.Get("DATABASE").value_or(""));
    if (path.empty() && !dsn.empty()) path = DataSourceDatabase(dsn);
    std::string driver = cs.Get("DRIVER").value_or("");
    if (driver.empty() && !dsn.empty()) driver = ReadDataSourceValue(dsn, "Driver");
    if (driver.empty()) driver = kDefaultDriverName;

    SQLRETURN rc = OpenDatabase(dbc, path, driver);
    if (rc != SQL_SUCCESS) return rc;
    // The completed string can be used to connect again. Without a DSN it names the driver in
    // braces, as in DRIVER={Microsoft Access Driver (*.mdb)}; and with one it carries the DSN
    // instead. DBQ is added in both cases, so a later connect takes this same path rather than
    // looking it up in the data source.
    std::string completed = dsn.empty() ? "DRIVER={" + driver + "};" : FormatAttribute("DSN", dsn);
    completed += FormatAttribute("DBQ", path);
    return dbc->diag.TextResult(CopyOut(completed, out_text, out_capacity, out_length));
  });
}

// User name and password are accepted but ignored. Path and driver both come from the data source,
// with the same default driver name as SQLDriverConnect.
SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn_text, SQLSMALLINT dsn_length, SQLCHAR*, SQLSMALLINT,
                             SQLCHAR*, SQLSMALLINT) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (dbc->connected()) return dbc->diag.Error("08002", "Connection name in use");
    std::string dsn = InputText(dsn_text, dsn_length);
    std::string driver = ReadDataSourceValue(dsn, "Driver");
    if (driver.empty()) driver = kDefaultDriverName;
    return OpenDatabase(dbc, DataSourceDatabase(dsn), driver);
  });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (!dbc->connected()) return dbc->diag.Error("08003", "Connection not open");
    // Disconnected either way; a failed sync is told as ODBC's "disconnect
    // error", a warning, since the connection is gone all the same.
    if (!CloseDatabase(dbc)) {
      return dbc->diag.Warning("01002", "Disconnect error: the commits of this connection may not be on disk");
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (handle_type == SQL_HANDLE_DBC) {
    return OnConnection(handle, [&](Dbc* dbc) { return EndTransaction(dbc, completion, dbc->diag); });
  }
  if (handle_type == SQL_HANDLE_ENV) {
    return OnEnvironment(handle, [&](Env* env) -> SQLRETURN {
      SQLRETURN result = SQL_SUCCESS;
      // A failure does not stop the loop, so the remaining connections still get their commit or
      // rollback. Locks are taken environment first, then connection; FreeConnection uses the same
      // order, and reversing it in one place could deadlock.
      for (Dbc* dbc : env->connections) {
        std::lock_guard<std::mutex> guard(dbc->lock);
        if (!dbc->connected()) continue;
        // Cleared by hand because this path does not go through OnConnection, which would do it.
        dbc->diag.Clear();
        if (EndTransaction(dbc, completion, dbc->diag) != SQL_SUCCESS) {
          // The environment gets one such record for each failing connection; the cause stays in
          // that connection's own diagnostics.
          env->diag.Add("25S01", "Transaction state unknown: a connection failed to end its transaction");
          result = SQL_ERROR;
        }
      }
      return result;
    });
  }
  return SQL_ERROR;
}

}  // extern "C"
