// A single-row INSERT written out for several rows at once, so that a
// parameter array runs a group of rows in one execution:
//
//   INSERT INTO t (a, b) VALUES (?, 4, ?)
//     -> INSERT INTO t (a, b) VALUES (?, 4, ?), (?, 4, ?), (?, 4, ?)
//
// SQLite's work per row then leaves out what it does once per execution
// (starting and ending the statement, opening the table, AUTOINCREMENT's
// bookkeeping), which is most of the cost of a short row.
//
// Only the plain shape qualifies: INSERT INTO a table, an optional column
// list, and one VALUES row whose items are anonymous `?` markers, numbers,
// strings and NULL. Those values read nothing, so each row of the longer
// statement is the same insert as the single row (SQLite keeps VALUES rows in
// order, one insert after another; an item that read a table could see the
// rows before it otherwise). INSERT OR ..., REPLACE, upserts, RETURNING,
// DEFAULT VALUES, INSERT ... SELECT and named or numbered markers do not.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db_odbc {

struct MultiRowInsert {
  std::string head;  // up to and including VALUES
  std::string row;   // the parenthesised row of values
  int markers = 0;   // `?` in the row

  // The statement for `rows` rows (at least 1).
  std::string Text(int rows) const;
};

// The parts of an SQLite INSERT text of the plain shape above, or nullopt.
std::optional<MultiRowInsert> MultiRowInsertOf(std::string_view sqlite_sql);

}  // namespace db_odbc
