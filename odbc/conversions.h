// Conversions between SQLite values and ODBC C types: column values into
// application buffers (SQLFetch bindings and SQLGetData), and application
// parameter buffers into SQLite bindings (at execute time).
//
// Integers keep their 64 bits: a value read as SQL_C_UBIGINT gives the
// two's-complement bits of a negative integer, and a SQL_C_UBIGINT parameter
// above INT64_MAX is stored with the same bits. Character parameters are
// bound as text, so the column's affinity decides: decimal text into an
// INTEGER column is stored as that integer, text into a TEXT column stays
// verbatim.
//
// What a column's declared type adds (declared_type.h):
//  - dates and times are ISO 8601 text, read into and bound from the
//    SQL_C_TYPE_TIMESTAMP / _DATE / _TIME structures (and their ODBC 2
//    forms), or as the text itself;
//  - a decimal column's value reads as text with exactly the column's scale,
//    or as SQL_C_NUMERIC; SQL_C_NUMERIC parameters and text parameters of
//    SQL type NUMERIC or DECIMAL are bound as exact decimal text;
//  - a BIT column reads any value other than 0 as 1;
//  - a binary column reads as bytes (SQL_C_BINARY) or as hexadecimal text.
// A value that cannot be converted is refused (22018, 22003, 22007, 22008),
// never approximated.
//
// Thread-safety: stateless functions; callers hold the connection's lock.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>

#include "declared_type.h"
#include "diagnostics.h"

namespace db_odbc {

// Where a partial SQLGetData of one column stands.
struct GetDataState {
  int column = 0;     // column the offset belongs to, 0 = none
  SQLLEN offset = 0;  // bytes (or UTF-16 units) already delivered
  bool done = false;  // value fully delivered: the next call gives SQL_NO_DATA
};

// Writes column `column` (0-based) of the current row into the target;
// `type` is the column's type (declared, or of the value's storage class).
// state is null for bound columns (no partial retrieval).
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004, 01S07), SQL_NO_DATA
// (SQLGetData after the whole value) or SQL_ERROR, with records in diag.
SQLRETURN ReadColumn(sqlite3_stmt* stmt, int column, const DeclaredType& type, SQLSMALLINT c_type, SQLPOINTER target,
                     SQLLEN buffer_length, SQLLEN* indicator, GetDataState* state, Diagnostics& diag);

struct ParameterBinding {
  bool bound = false;
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

// How BindParameterValue may hand text and bytes to SQLite.
struct BindBuffers {
  // The application's buffers stay as they are until SQLite is done with
  // the value (a statement without a result set, stepped to its end within
  // the call): SQLite reads them in place instead of copying them.
  bool in_place = false;
  // Where a converted text (UTF-16 to UTF-8) is kept meanwhile; its
  // capacity is reused from row to row. Null: SQLite copies it.
  std::string* scratch = nullptr;
};

// Binds one parameter (1-based index) from the application's buffers: the
// binding's own value and indicator (SQLExecute of a single row), or those
// of one element of a parameter array.
SQLRETURN BindParameterValue(sqlite3_stmt* stmt, int index, const ParameterBinding& p, SQLPOINTER value,
                             SQLLEN* indicator, Diagnostics& diag, const BindBuffers& buffers = {});

// Whether the C type is one ReadColumn / BindParameterValue understands.
bool IsSupportedCType(SQLSMALLINT c_type);

// Bytes of one value of a fixed-size C type (SQL_C_SLONG: 4, ...); 0 for
// character and binary types, whose size is the buffer length.
SQLLEN FixedCTypeSize(SQLSMALLINT c_type);

}  // namespace db_odbc
