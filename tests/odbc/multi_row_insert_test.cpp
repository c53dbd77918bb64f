// Which INSERT statements a parameter array may run in groups of rows, and
// the statement for a group: only the plain shape whose values read nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "multi_row_insert.h"

namespace {

using db_odbc::MultiRowInsertOf;

TEST(MultiRowInsertTest, OnlyAPlainInsertOfValuesThatReadNothingIsWrittenOutForSeveralRows) {
  struct Case {
    const char* sql;
    const char* three_rows;  // nullptr: runs row by row
  };
  const Case cases[] = {
      {"INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)",
       "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?), (?, 4, ?), (?, 4, ?)"},
      {"insert into t values (?)", "insert into t values (?), (?), (?)"},
      {"INSERT INTO main.\"my t\" ([a b]) VALUES (-1.5, 'it''s', NULL, ?);",
       "INSERT INTO main.\"my t\" ([a b]) VALUES (-1.5, 'it''s', NULL, ?), (-1.5, 'it''s', NULL, ?), "
       "(-1.5, 'it''s', NULL, ?)"},
      {"INSERT /* c */ INTO t (a) VALUES ( ? )", "INSERT /* c */ INTO t (a) VALUES ( ? ), ( ? ), ( ? )"},
      // Values that read something, or compute something per row.
      {"INSERT INTO t (a) VALUES ((SELECT max(a) FROM t) + 1)", nullptr},
      {"INSERT INTO t (a, b) VALUES (?, access_plus(?, 1))", nullptr},
      {"INSERT INTO t (a) VALUES (random())", nullptr},
      {"INSERT INTO t (a) VALUES (? + 1)", nullptr},
      // Markers with numbers or names of their own.
      {"INSERT INTO t (a, b) VALUES (?1, ?2)", nullptr},
      {"INSERT INTO t (a) VALUES (:a)", nullptr},
      // Other forms of INSERT.
      {"INSERT OR IGNORE INTO t (a) VALUES (?)", nullptr},
      {"REPLACE INTO t (a) VALUES (?)", nullptr},
      {"INSERT INTO t (a) VALUES (?) ON CONFLICT DO NOTHING", nullptr},
      {"INSERT INTO t (a) VALUES (?) RETURNING a", nullptr},
      {"INSERT INTO t (a) VALUES (?), (?)", nullptr},
      {"INSERT INTO t (a) SELECT ?", nullptr},
      {"INSERT INTO t DEFAULT VALUES", nullptr},
      {"WITH x AS (SELECT 1) INSERT INTO t (a) VALUES (?)", nullptr},
      {"UPDATE t SET a = ?", nullptr},
      // Not whole.
      {"INSERT INTO t (a) VALUES (?", nullptr},
      {"INSERT INTO t (a VALUES (?)", nullptr},
      {"INSERT INTO t (a) VALUES ()", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::optional<db_odbc::MultiRowInsert> form = MultiRowInsertOf(c.sql);
    ASSERT_EQ(form.has_value(), c.three_rows != nullptr);
    if (form) {
      EXPECT_EQ(form->Text(3), c.three_rows);
      EXPECT_EQ(form->Text(1), std::string(c.sql).substr(0, std::string(c.sql).find_last_not_of(";") + 1));
    }
  }
  EXPECT_EQ(MultiRowInsertOf("INSERT INTO t (a, b, c) VALUES (?, 4, ?)")->markers, 2);
}

}  // namespace
