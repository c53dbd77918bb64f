// Preparing, executing and fetching on a statement handle: the engine behind
// SQLPrepare, SQLExecute, SQLExecDirect, SQLFetch, SQLGetData and SQLTables.
//
// Parameter arrays (SQL_ATTR_PARAMSET_SIZE > 1) execute the statement once
// per row of parameters; see RunArray in execution.cpp for what a refused
// row and a failed one cost.
//
// ODBC 3 results: a successful execution returns SQL_SUCCESS; an UPDATE or
// DELETE that changes no row returns SQL_NO_DATA when the environment asked
// for ODBC 3 behaviour. A fetch returns SQL_SUCCESS per row, SQL_NO_DATA
// after the last, and SQL_SUCCESS_WITH_INFO (01004) when a bound character
// value was cut. Column bindings stay on the handle across cursors.
//
// Thread-safety: every function needs the statement's Dbc lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handles.h"

namespace db_odbc {

// Compiles the client's Access SQL (translated to SQLite's), or with native
// the driver's own SQLite text as it stands (catalog functions).
SQLRETURN PrepareStatement(Stmt* stmt, std::string_view sql, bool native);
SQLRETURN ExecutePrepared(Stmt* stmt);

// Data at execution: after SQL_NEED_DATA, NextPendingValue (SQLParamData)
// names the next parameter whose value is asked for (by its buffer address)
// and answers SQL_NEED_DATA, or runs the statement once all have arrived;
// PutPendingValue (SQLPutData) adds a piece of the current one.
SQLRETURN NextPendingValue(Stmt* stmt, SQLPOINTER* token);
SQLRETURN PutPendingValue(Stmt* stmt, SQLPOINTER data, SQLLEN length);
SQLRETURN ExecuteDirect(Stmt* stmt, std::string_view sql);

// Runs a catalog query with text arguments bound in order (?1, ?2, ...).
SQLRETURN ExecuteCatalog(Stmt* stmt, const std::string& sql, const std::vector<std::string>& args);

SQLRETURN FetchRow(Stmt* stmt);
SQLRETURN CloseCursor(Stmt* stmt, bool must_be_open);

}  // namespace db_odbc
