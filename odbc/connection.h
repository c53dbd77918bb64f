// Opening and closing the SQLite database of a connection, and the
// connection's transaction mode.
//
// A database file is opened read-write and never created: a missing file is
// a connect failure. Each connection applies the driver's settings (journal
// mode, synchronous level, busy timeout) so that several connections on one
// file wait for each other instead of failing.
//
// Thread-safety: every function needs the Dbc lock.
#pragma once

#include <string>

#include "handles.h"

namespace db_odbc {

// Opens dbc->db on the file. Returns SQL_SUCCESS or SQL_ERROR with a
// diagnostic (08001 when the file cannot be opened as a database).
SQLRETURN OpenDatabase(Dbc* dbc, const std::string& path, const std::string& driver_name);

// Frees all statements, the cache and the database handle. False when a
// sync that closing makes failed (WAL at synchronous NORMAL, after this
// connection changed something): its commits may then not be on the disk.
bool CloseDatabase(Dbc* dbc);

// In manual-commit mode, starts a transaction when none is open.
SQLRETURN BeginIfManualCommit(Dbc* dbc, Diagnostics& diag);

// COMMIT or ROLLBACK of the open transaction, if any.
SQLRETURN EndTransaction(Dbc* dbc, SQLSMALLINT completion, Diagnostics& diag);

// Runs a statement text that returns no rows, reporting errors into diag.
SQLRETURN ExecSimple(Dbc* dbc, const char* sql, Diagnostics& diag);

}  // namespace db_odbc
