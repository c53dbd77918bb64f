// Conversions between SQLite values and ODBC C types: column values into
// application buffers (SQLFetch bindings and SQLGetData), and application
// parameter buffers into SQLite bindings (SQLBindParameter at execute time).
//
// Integers keep their 64 bits: a value read as SQL_C_UBIGINT gives the
// two's-complement bits of a negative integer, and a SQL_C_UBIGINT parameter
// above INT64_MAX is stored with the same bits. Character parameters are
// bound as text, so the column's affinity decides: decimal text into an
// INTEGER column is stored as that integer, text into a TEXT column stays
// verbatim.
//
// Thread-safety: stateless functions; callers hold the connection's lock.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include "diagnostics.h"

namespace db_odbc {

// Where a partial SQLGetData of one column stands.
struct GetDataState {
  int column = 0;     // column the offset belongs to, 0 = none
  SQLLEN offset = 0;  // bytes (or UTF-16 units) already delivered
  bool done = false;  // value fully delivered: the next call gives SQL_NO_DATA
};

// The ODBC SQL type that describes a result column.
SQLSMALLINT ColumnSqlType(sqlite3_stmt* stmt, int column, bool row_available);

// Writes column `column` (0-based) of the current row into the target.
// state is null for bound columns (no partial retrieval).
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004, 01S07), SQL_NO_DATA
// (SQLGetData after the whole value) or SQL_ERROR, with records in diag.
SQLRETURN ReadColumn(sqlite3_stmt* stmt, int column, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                     SQLLEN* indicator, GetDataState* state, Diagnostics& diag);

struct ParameterBinding {
  bool bound = false;
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

// Binds one parameter (1-based index) from the application's buffers.
SQLRETURN BindParameterValue(sqlite3_stmt* stmt, int index, const ParameterBinding& p, Diagnostics& diag);

// Whether the C type is one ReadColumn / BindParameterValue understands.
bool IsSupportedCType(SQLSMALLINT c_type);

}  // namespace db_odbc
