// What a parameter marker stands for, for SQLDescribeParam: the declared
// type of the column it is written into or compared with, in the shapes a
// client uses for that (INSERT INTO t (a, b) VALUES (?, ?), UPDATE t SET
// a = ?, ... WHERE a = ? / a < ? / a LIKE ?, on the statement's first table).
// Clients such as pyodbc's fast_executemany size their parameter buffers by
// it: a NUMERIC(10,2) parameter keeps its two decimals, a DATETIME its
// fraction of a second.
//
// Thread-safety: reads the schema through db; the caller holds the
// connection's lock.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "declared_type.h"

namespace db_odbc {

// The type of parameter `number` (from 1) of the client's statement text,
// or nullopt when the statement's shape does not tie it to a column.
std::optional<DeclaredType> ParameterColumnType(sqlite3* db, std::string_view sql, int number);

}  // namespace db_odbc
