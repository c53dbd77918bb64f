// The SQL functions and collation every connection of the driver has, which
// the dialect translation (dialect.h) and the column types (access_ddl.cpp)
// rely on:
//   access_concat(a, b)   Access's &: both sides as text, NULL as empty.
//   access_plus(a, b)     Access's +: two texts are joined, numbers added
//                         (text that is a number counts as one), NULL if
//                         either side is NULL; anything else is a data type
//                         mismatch.
//   access_minus, access_times, access_divide (always a real division),
//   access_intdiv (\), access_mod (Mod), access_power (^): Access's
//                         arithmetic; a division by zero and an operand that
//                         is no number are refused, never turned into 0 or
//                         NULL.
//   Now(), Date(), Time() the local date and time (SQLite's date() and
//                         time() without arguments would be UTC).
//   Round(x [, n])        rounds half to even, as Access does.
//   InStr([start,] a, b)  position of b in a, ignoring case, as Access does.
//   Log(x)                the natural logarithm (SQLite's log(x) is base 10).
//   Hex(n)                a number in hexadecimal (SQLite's hex() would give
//                         the bytes of its text).
//   Format(...)           refused: SQLite's format() is printf and would
//                         answer an Access format string with a wrong text.
//   Len, Mid, UCase, LCase, Nz  as in Access.
//   collation DECIMAL     orders exact decimal text by its value.
//   odbc_column_info(decl, field)  the catalog's view of a declared type
//                         (SQLColumns).
// A refused call fails its statement with SQLITE_MISMATCH or SQLITE_ERROR
// and a message that names the function.
//
// Thread-safety: registered per connection; the functions are stateless.
#pragma once

#include <sqlite3.h>

namespace db_odbc {

// Registers all of the above on db. SQLITE_OK or the failing result.
int RegisterAccessFunctions(sqlite3* db);

// Fields of odbc_column_info.
enum ColumnInfoField {
  kInfoDataType = 1,
  kInfoColumnSize,
  kInfoBufferLength,
  kInfoDecimalDigits,
  kInfoRadix,
  kInfoSqlDataType,
  kInfoDatetimeSub,
  kInfoOctetLength,
  kInfoTypeName,
};

}  // namespace db_odbc
