// What a column's declared type means to ODBC clients: the SQL type, the
// column size and decimal digits that SQLDescribeCol, SQLColAttribute and
// SQLColumns report, and how values of the column are read.
//
// Access and ODBC type names are known by name (DATETIME, YESNO, MONEY,
// VARBINARY(16), MEMO, ...); any other name falls back to SQLite's own
// affinity rules, as before. The library's record tables keep what they had:
// INTEGER is SQL_BIGINT (64 bits), TEXT is SQL_VARCHAR(255).
//
// A decimal column is declared "TEXT NUMERIC(p,s)" in the file (the driver
// writes the TEXT so that SQLite keeps the exact text); its type name is still
// NUMERIC.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace db_odbc {

enum class ValueKind {
  kInteger,
  kDouble,
  kText,
  kBinary,
  kBit,
  kDecimal,
  kTimestamp,
  kDate,
  kTime,
};

struct DeclaredType {
  ValueKind kind = ValueKind::kText;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN column_size = 255;
  SQLSMALLINT decimal_digits = 0;
  std::string type_name = "TEXT";  // the name as a client wrote it, without (p,s)
  bool by_name = false;            // a type the driver knows by its name (not by SQLite's affinity rules)

  SQLLEN DisplaySize() const;
  SQLLEN OctetLength() const;  // bytes of the value in a C buffer of its default C type
  bool IsCharacter() const { return kind == ValueKind::kText; }
};

// The type of a column declared as `decl` (a null or empty declaration is a
// column of no type, described as text).
DeclaredType ClassifyDeclaredType(std::string_view decl);

// The type of a value that has no declaration (an expression), from the
// storage class of the current row's value (SQLITE_INTEGER, ...), or text.
DeclaredType TypeOfStorageClass(int sqlite_type);

// Whether a column whose type begins with this word (NUMERIC, MEMO, ...)
// must be declared with TEXT in front so that SQLite keeps its values as the
// exact text given: without it SQLite's affinity would turn "0012" into 12
// or "12345678901234567.89" into a double.
bool NeedsTextAffinity(std::string_view type_word);

// The default C type of an SQL type (SQL_C_DEFAULT).
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type);

}  // namespace db_odbc
