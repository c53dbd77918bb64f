// The Access -> SQLite rewriter: a table of the statement shapes the library
// sends, and random inputs that must never disturb literals.
#include "dialect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using db_odbc::RewriteAccessSql;

struct Case {
  const char* access;
  const char* sqlite;
};

TEST(DialectTest, RewritesTheAccessFormsAndPassesTheRestThrough) {
  const Case cases[] = {
      {"DELETE * FROM User_Table WHERE usNo = 5", "DELETE FROM User_Table WHERE usNo = 5"},
      {"delete  *  from Bookmark_Table WHERE bmNo = -3", "delete  from Bookmark_Table WHERE bmNo = -3"},
      {"DELETE FROM t WHERE a = 1", "DELETE FROM t WHERE a = 1"},
      {"UPDATE User_Table SET User_Table.usName = ?, User_Table.usUser = ?, User_Table.usLevel = 3 WHERE usNo = 3",
       "UPDATE User_Table SET usName = ?, usUser = ?, usLevel = 3 WHERE usNo = 3"},
      {"update user_table set USER_TABLE.a=?,b=? where User_Table.usNo = 1",
       "update user_table set a=?,b=? where User_Table.usNo = 1"},
      {"UPDATE [t] SET [t].[c] = 1", "UPDATE [t] SET [c] = 1"},
      // A right-hand side keeps its qualifier; so does another table's name.
      {"UPDATE t SET t.a = t.b + 1, t.c = f(t.a, 2)", "UPDATE t SET a = t.b + 1, c = f(t.a, 2)"},
      {"UPDATE t SET u.a = 1", "UPDATE t SET u.a = 1"},
      {"UPDATE OR REPLACE t SET t.a = 1", "UPDATE OR REPLACE t SET t.a = 1"},
      {"SELECT * FROM Log_Table WHERE logNo >= 5 ORDER BY Log_Table.logNo asc;",
       "SELECT * FROM Log_Table WHERE logNo >= 5 ORDER BY Log_Table.logNo asc;"},
      {"SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo desc;",
       "SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo desc;"},
      {"INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)",
       "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)"},
      // Literals, quoted names and comments are never rewritten.
      {"SELECT 'DELETE * FROM t' FROM t", "SELECT 'DELETE * FROM t' FROM t"},
      {"UPDATE t SET t.a = 'UPDATE t SET t.a = 1', t.b = 'it''s'",
       "UPDATE t SET a = 'UPDATE t SET t.a = 1', b = 'it''s'"},
      {"/* DELETE * FROM t */ SELECT 1", "/* DELETE * FROM t */ SELECT 1"},
      {"", ""},
      {"DELETE *", "DELETE *"},
      {"UPDATE t SET t.", "UPDATE t SET t."},
      {"SELECT 'unterminated", "SELECT 'unterminated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RewriteAccessSql(c.access), c.sqlite) << c.access;
  }
}

// The parameter markers of a text, in order, as the tokenizer sees them.
std::vector<std::string> Markers(std::string_view sql) {
  std::vector<std::string> markers;
  for (const db_odbc::SqlToken& token : db_odbc::TokenizeSql(sql)) {
    if (token.kind == db_odbc::SqlTokenKind::kParameter) markers.emplace_back(token.text);
  }
  return markers;
}

// Random statements assembled from fragments, parameter markers among them:
// literal fragments and markers must come out unchanged and in order,
// whatever surrounds them. (Comments are covered by the table above: a
// random "--" would swallow the rest of the text.)
TEST(DialectTest, RandomInputsNeverTouchLiteralsOrMarkers) {
  const std::vector<std::string> words = {
      "DELETE", "*", "FROM", "UPDATE", "SET", "t", ".", "c", "=", ",", "WHERE", "(", ")", " ", "\n", "x",
      "[t]", "\"t\"", ";", "asc", "desc", "LIKE", "%", "?", "?7", ":name", "@p", "$v",
  };
  const std::vector<std::string> literals = {
      "'DELETE * FROM t'", "'t.c = ?'", "'it''s; -- %'", "'%%ab%%'", "''", "'[x]'",
  };
  std::mt19937 rng(12345);
  int markersSeen = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    std::vector<std::string> used;
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        const std::string& lit = literals[rng() % literals.size()];
        sql += " " + lit + " ";
        used.push_back(lit);
      } else {
        sql += words[rng() % words.size()];
        if (rng() % 2) sql += " ";
      }
    }
    // Also throw raw random bytes at it now and then: it must not crash.
    if (round % 10 == 0) {
      std::string noise;
      for (int i = 0; i < 40; ++i) noise.push_back(static_cast<char>(rng() % 256));
      (void)RewriteAccessSql(noise);
    }
    std::string out = RewriteAccessSql(sql);
    size_t pos = 0;
    for (const std::string& lit : used) {
      size_t found = out.find(lit, pos);
      ASSERT_NE(found, std::string::npos) << "input: " << sql << "\noutput: " << out;
      pos = found + lit.size();
    }
    // The rewriter only drops text, and never a marker.
    const std::vector<std::string> markers = Markers(sql);
    ASSERT_EQ(Markers(out), markers) << "input: " << sql << "\noutput: " << out;
    markersSeen += static_cast<int>(markers.size());
    EXPECT_LE(out.size(), sql.size());
  }
  EXPECT_GT(markersSeen, 1000);  // markers outside literals were really generated
}

}  // namespace
