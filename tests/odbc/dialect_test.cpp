// The Access -> SQLite translation: tables of statement shapes (the
// library's own, which must pass through unchanged, and the Access forms
// that are translated or refused), and random inputs that must never
// disturb literals or parameter markers.
#include "dialect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using db_odbc::TranslateAccessSql;

// One statement and the exact text expected for it. The comparison covers the whole text, so
// spacing and letter case count: "delete  *  from" must come out as "delete  from", with two
// spaces left and its keywords still in lower case.
struct Case {
  const char* access;
  const char* sqlite;
};

// A failure is reported at the lines in this loop, not at the table row, so each message carries
// the input text to identify the row. The checks are EXPECT rather than ASSERT, so one bad row
// does not hide the rows after it.
void ExpectTranslations(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    db_odbc::Translation t = TranslateAccessSql(c.access);
    EXPECT_TRUE(t.ok()) << c.access << ": " << t.message;
    EXPECT_EQ(t.sql, c.sqlite) << c.access;
  }
}

// Besides texts that stay as they are, the table holds two rewrites: the star of DELETE * goes,
// and a SET target loses its qualifier, because SQLite takes only bare column names there. The
// qualifier is dropped only if it names the updated table, in any letter case, so u.a stays under
// UPDATE t, and User_Table.usNo stays in the WHERE clause. Cut-off texts such as "DELETE *" must
// come back unchanged and with ok() true, not as refusals.
TEST(DialectTest, TheLibrarysStatementsAndPlainSqlPassThroughUnchanged) {
  ExpectTranslations({
      {"DELETE * FROM User_Table WHERE usNo = 5", "DELETE FROM User_Table WHERE usNo = 5"},
      {"delete  *  from Bookmark_Table WHERE bmNo = -3", "delete  from Bookmark_Table WHERE bmNo = -3"},
      {"DELETE FROM t WHERE a = 1", "DELETE FROM t WHERE a = 1"},
      {"UPDATE User_Table SET User_Table.usName = ?, User_Table.usUser = ?, User_Table.usLevel = 3 WHERE usNo = 3",
       "UPDATE User_Table SET usName = ?, usUser = ?, usLevel = 3 WHERE usNo = 3"},
      {"update user_table set USER_TABLE.a=?,b=? where User_Table.usNo = 1",
       "update user_table set a=?,b=? where User_Table.usNo = 1"},
      {"UPDATE [t] SET [t].[c] = 1", "UPDATE [t] SET [c] = 1"},
      {"UPDATE t SET u.a = 1", "UPDATE t SET u.a = 1"},
      {"UPDATE OR REPLACE t SET t.a = 1", "UPDATE OR REPLACE t SET t.a = 1"},
      {"SELECT * FROM Log_Table WHERE logNo >= 5 AND logNo <= -9223372036854775808 ORDER BY Log_Table.logNo asc;",
       "SELECT * FROM Log_Table WHERE logNo >= 5 AND logNo <= -9223372036854775808 ORDER BY Log_Table.logNo asc;"},
      {"SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo desc;",
       "SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo desc;"},
      {"INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, -4, ?)",
       "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, -4, ?)"},
      {"SELECT t.*, count(*), a || b, x % 2 FROM t GROUP BY a", "SELECT t.*, count(*), a || b, x % 2 FROM t GROUP BY a"},
      // Literals, quoted names and comments are never rewritten.
      {"SELECT 'DELETE * FROM t', 'a & b + #1/1/2024#' FROM t", "SELECT 'DELETE * FROM t', 'a & b + #1/1/2024#' FROM t"},
      {"UPDATE t SET t.a = 'UPDATE t SET t.a = 1', t.b = 'it''s'",
       "UPDATE t SET a = 'UPDATE t SET t.a = 1', b = 'it''s'"},
      {"/* DELETE * FROM t; a & b */ SELECT 1 -- + 2", "/* DELETE * FROM t; a & b */ SELECT 1 -- + 2"},
      {"", ""},
      {"DELETE *", "DELETE *"},
      {"UPDATE t SET t.", "UPDATE t SET t."},
      {"SELECT 'unterminated", "SELECT 'unterminated"},
  });
}

// The nesting of the calls records the grouping. In a & b + c * d the product is wrapped first,
// then the sum around it, then the concatenation around both. A power binds tighter than a sign,
// so -2 ^ 2 keeps its minus outside the call and means -4. A minus right after a keyword, as in
// BETWEEN -2 or LIMIT -1, is a sign and must not be taken for a subtraction.
TEST(DialectTest, AccessOperatorsBecomeCallsWithAccessPrecedence) {
  ExpectTranslations({
      {"SELECT usName & ' (' & usUser & ')' FROM User_Table",
       "SELECT access_concat(access_concat(access_concat(usName, ' ('), usUser), ')') FROM User_Table"},
      {"SELECT a + b FROM t", "SELECT access_plus(a, b) FROM t"},
      // & binds more loosely than +, * more tightly; - and + are left-associative.
      {"SELECT a & b + c * d", "SELECT access_concat(a, access_plus(b, access_times(c, d)))"},
      {"SELECT a - b - c", "SELECT access_minus(access_minus(a, b), c)"},
      {"SELECT 7 / 2, 7 \\ 2, 7 Mod 2, 2 ^ 3", "SELECT access_divide(7, 2), access_intdiv(7, 2), access_mod(7, 2), access_power(2, 3)"},
      {"SELECT a Mod b * c", "SELECT access_mod(a, access_times(b, c))"},
      {"SELECT -2 ^ 2", "SELECT -access_power(2, 2)"},
      {"SELECT 1e-3 + 2", "SELECT access_plus(1e-3, 2)"},
      // Unary signs, and the operators SQLite has itself, stay as written.
      {"SELECT -a + -b", "SELECT access_plus(-a, -b)"},
      {"SELECT a || b + c", "SELECT access_plus(a || b, c)"},
      // Calls, groups, CASE, subqueries, window functions are operands.
      {"SELECT f(a + 1, (b - 2)) * 3", "SELECT access_times(f(access_plus(a, 1), (access_minus(b, 2))), 3)"},
      {"SELECT CASE WHEN a > 1 + 2 THEN b & c ELSE d END + 1",
       "SELECT access_plus(CASE WHEN a > access_plus(1, 2) THEN access_concat(b, c) ELSE d END, 1)"},
      {"SELECT (SELECT max(x) FROM t) + 1", "SELECT access_plus((SELECT max(x) FROM t), 1)"},
      {"SELECT sum(x) OVER (PARTITION BY y) + 1 FROM t", "SELECT access_plus(sum(x) OVER (PARTITION BY y), 1) FROM t"},
      {"SELECT CAST(a AS TEXT) & 'x'", "SELECT access_concat(CAST(a AS TEXT), 'x')"},
      {"SELECT x COLLATE NOCASE & 'a'", "SELECT access_concat(x COLLATE NOCASE, 'a')"},
      // Keywords and comparisons end an operand.
      {"SELECT a FROM t WHERE a + 1 = ? AND b - 1 BETWEEN -2 AND c * 2 ORDER BY a + b DESC LIMIT -1",
       "SELECT a FROM t WHERE access_plus(a, 1) = ? AND access_minus(b, 1) BETWEEN -2 AND access_times(c, 2) ORDER BY "
       "access_plus(a, b) DESC LIMIT -1"},
      {"SELECT a + b total FROM t", "SELECT access_plus(a, b) total FROM t"},
      {"UPDATE t SET n = n + 1 WHERE id = ?", "UPDATE t SET n = access_plus(n, 1) WHERE id = ?"},
      {"INSERT INTO t (a) VALUES (? & ?)", "INSERT INTO t (a) VALUES (access_concat(?, ?))"},
      {"SELECT x FROM t WHERE NOT a + b > 0", "SELECT x FROM t WHERE NOT access_plus(a, b) > 0"},
      {"SELECT replace(a, 'x', 'y') & b", "SELECT access_concat(replace(a, 'x', 'y'), b)"},
  });
}

// Slashed dates are read month first, and months, days and hours are padded to two digits, so that
// comparing the texts also compares the dates: 2024-1-16 becomes 2024-01-16. Times move to the
// 24-hour clock, 3:04:05 PM to 15:04:05 and 12:30 AM to 00:30:00. A T between date and time
// becomes a space, and a fraction is kept. The quoted result then serves as an ordinary operand,
// as the row with + 1 shows.
TEST(DialectTest, DateLiteralsAndEscapesBecomeIsoText) {
  ExpectTranslations({
      {"SELECT #2024-01-15 03:04:05#", "SELECT '2024-01-15 03:04:05'"},
      {"SELECT * FROM t WHERE d >= #1/15/2024# AND d < #2024-1-16#",
       "SELECT * FROM t WHERE d >= '2024-01-15' AND d < '2024-01-16'"},
      {"SELECT #1/15/2024 3:04:05 PM#, #12:30 AM#, #2024-02-29T23:59:59.25#",
       "SELECT '2024-01-15 15:04:05', '00:30:00', '2024-02-29 23:59:59.25'"},
      {"SELECT {d '2024-01-15'}, {t '03:04:05'}, {ts '2024-01-15 03:04:05.123'}",
       "SELECT '2024-01-15', '03:04:05', '2024-01-15 03:04:05.123'"},
      {"SELECT #2024-01-15# + 1", "SELECT access_plus('2024-01-15', 1)"},
  });
}

// SQLite derives a column's affinity from words in its declared type, so putting TEXT before
// NUMERIC(10,2) stores the digits as text instead of converting them to a float. On a yes/no
// column, NOT NULL ON CONFLICT REPLACE turns an inserted NULL into the column's default. Clauses
// already written win: BIT DEFAULT 1 keeps its 1, BIT NOT NULL gains nothing, COLLATE BINARY is
// not overridden, and a COUNTER with its own PRIMARY KEY does not get a second one.
TEST(DialectTest, ColumnTypesOfNewTablesBehaveAsInAccess) {
  ExpectTranslations({
      {"CREATE TABLE t (id COUNTER, ok YESNO, b BIT DEFAULT 1, n NUMERIC(10,2), m MONEY, note MEMO, "
       "name TEXT(50), d DATETIME, v VARBINARY(16), x INTEGER)",
       "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, ok YESNO NOT NULL ON CONFLICT REPLACE DEFAULT 0, "
       "b BIT DEFAULT 1 NOT NULL ON CONFLICT REPLACE, n TEXT NUMERIC(10,2) COLLATE DECIMAL, "
       "m TEXT MONEY COLLATE DECIMAL, note TEXT MEMO COLLATE NOCASE, name TEXT(50) COLLATE NOCASE, d DATETIME, "
       "v VARBINARY(16), x INTEGER)"},
      {"create table if not exists [s t] (k AUTOINCREMENT PRIMARY KEY, c VARCHAR(9) COLLATE BINARY, f BIT NOT NULL)",
       "create table if not exists [s t] (k INTEGER PRIMARY KEY AUTOINCREMENT, c VARCHAR(9) COLLATE BINARY, f BIT NOT "
       "NULL)"},
      {"CREATE TABLE t (a CURRENCY, CONSTRAINT pk PRIMARY KEY (a), CHECK (a > 0))",
       "CREATE TABLE t (a TEXT CURRENCY COLLATE DECIMAL, CONSTRAINT pk PRIMARY KEY (a), CHECK (a > 0))"},
      {"ALTER TABLE t ADD COLUMN flag LOGICAL", "ALTER TABLE t ADD COLUMN flag LOGICAL NOT NULL ON CONFLICT REPLACE DEFAULT 0"},
      {"ALTER TABLE t ADD price DECIMAL(18,4);", "ALTER TABLE t ADD price TEXT DECIMAL(18,4) COLLATE DECIMAL;"},
      // Translating again changes nothing more.
      {"CREATE TABLE t (n TEXT NUMERIC(10,2) COLLATE DECIMAL, ok YESNO NOT NULL ON CONFLICT REPLACE DEFAULT 0)",
       "CREATE TABLE t (n TEXT NUMERIC(10,2) COLLATE DECIMAL, ok YESNO NOT NULL ON CONFLICT REPLACE DEFAULT 0)"},
      // An unterminated literal would swallow what is added: left to SQLite.
      {"ALTER TABLE c ADD u MEMO PRIMARY'", "ALTER TABLE c ADD u MEMO PRIMARY'"},
      {"CREATE TABLE t (ok YESNO DEFAULT 'x)", "CREATE TABLE t (ok YESNO DEFAULT 'x)"},
  });
}

// The state tells the client what kind of refusal it met: 22007 for a date or time that is not
// valid, such as February 30 or month 13, 42000 for broken syntax such as an operator without an
// operand, and HYC00 for a feature that is not supported, such as a COUNTER with a start and step.
TEST(DialectTest, RefusesWhatItCannotTranslateFaithfully) {
  struct Refused {
    const char* access;
    const char* sqlstate;
  };
  const Refused cases[] = {
      {"SELECT #2024-02-30#", "22007"},
      {"SELECT #13/1/2024#", "22007"},
      {"SELECT #2024-01-15", "42000"},
      {"SELECT {fn UCASE(a)} FROM t", "HYC00"},
      {"SELECT {d '2024-01-15 03:04:05'}", "22007"},
      {"SELECT & a", "42000"},
      {"SELECT a &", "42000"},
      {"SELECT 2 ^", "42000"},
      {"CREATE TABLE t (id COUNTER(100, 5))", "HYC00"},
  };
  for (const Refused& c : cases) {
    db_odbc::Translation t = TranslateAccessSql(c.access);
    // If a statement is accepted by mistake, the message shows the SQL it was turned into.
    EXPECT_FALSE(t.ok()) << c.access << " -> " << t.sql;
    EXPECT_EQ(t.sqlstate, c.sqlstate) << c.access << ": " << t.message;
    EXPECT_FALSE(t.message.empty()) << c.access;
  }
  // Deep nesting is refused, not a stack overflow.
  std::string deep = "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')') + " + 1";
  // Only the refusal itself is pinned here; the state and message for excessive depth are left
  // open.
  EXPECT_FALSE(TranslateAccessSql(deep).ok());
  std::string chain = "SELECT 1";
  // No parentheses are needed to get deep nesting. Left association turns 1 + 1 + 1 into
  // access_plus(access_plus(1, 1), 1), so this flat chain would give 20000 nested calls, and a
  // limit on parentheses alone would not catch it.
  for (int i = 0; i < 20000; ++i) chain += " + 1";
  EXPECT_FALSE(TranslateAccessSql(chain).ok());
}

// The parameter markers of a text, in order, as the tokenizer sees them.
std::vector<std::string> Markers(std::string_view sql) {
  std::vector<std::string> markers;
  for (const db_odbc::SqlToken& token : db_odbc::TokenizeSql(sql)) {
    // Going by tokens rather than searching for question marks keeps the one inside 't.c = ?' out
    // of the list. Duplicates and order are kept, since a plain ? is bound by its position.
    if (token.kind == db_odbc::SqlTokenKind::kParameter) markers.emplace_back(token.text);
  }
  return markers;
}

// Random statements assembled from fragments, parameter markers and
// operators among them: literal fragments and markers must come out
// unchanged and in order, whatever surrounds them, and a translated text
// translates to itself. (Comments are covered by the tables above: a random
// "--" would swallow the rest of the text.)
TEST(DialectTest, RandomInputsNeverTouchLiteralsOrMarkers) {
  // A space follows a fragment only half the time, so neighbours can merge: t, . and c may form
  // the qualified name t.c. Unbalanced parentheses and stray operators are intended, and a refusal
  // is an acceptable answer to them.
  const std::vector<std::string> words = {
      "DELETE", "*", "FROM", "UPDATE", "SET", "t", ".", "c", "=", ",", "WHERE", "(", ")", " ", "\n", "x",
      "[t]", "\"t\"", ";", "asc", "desc", "LIKE", "%", "?", "?7", ":name", "@p", "$v",
      "&", "+", "-", "/", "\\", "^", "Mod", "CASE", "WHEN", "THEN", "END", "||", "#1/2/2024#", "f(",
  };
  // Most of these hold text that would be rewritten or counted as a marker outside quotes, so a
  // translator that looked into literals would be caught.
  const std::vector<std::string> literals = {
      "'DELETE * FROM t'", "'t.c = ?'", "'it''s; -- %'", "'%%ab%%'", "''", "'[x]'", "'a & b + c'",
  };
  // The seed is fixed and mt19937's sequence is set by the C++ standard, so a failing round comes
  // back on every run. Adding a fragment or another rng() call changes the rounds that follow.
  std::mt19937 rng(12345);
  int markersSeen = 0, translated = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    std::vector<std::string> used;
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        const std::string& lit = literals[rng() % literals.size()];
        // The spaces are needed: two literals side by side, 'a' and 'b', would read as 'a''b', a
        // single literal with an escaped quote.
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
      // These draws come from the same generator as the statements, so they are part of the
      // repeatable sequence.
      for (int i = 0; i < 40; ++i) noise.push_back(static_cast<char>(rng() % 256));
      (void)TranslateAccessSql(noise);
    }
    db_odbc::Translation t = TranslateAccessSql(sql);
    if (!t.ok()) {
      EXPECT_FALSE(t.sqlstate.empty());
      continue;
    }
    ++translated;
    size_t pos = 0;
    for (const std::string& lit : used) {
      // Searching on from the end of the previous hit checks order and number as well: a literal
      // used twice must be found at two separate places. Literals the translation adds, such as
      // the ISO text of a date, are simply skipped over.
      size_t found = t.sql.find(lit, pos);
      ASSERT_NE(found, std::string::npos) << "input: " << sql << "\noutput: " << t.sql;
      pos = found + lit.size();
    }
    const std::vector<std::string> markers = Markers(sql);
    ASSERT_EQ(Markers(t.sql), markers) << "input: " << sql << "\noutput: " << t.sql;
    markersSeen += static_cast<int>(markers.size());
    // The output is fed back in: once a + b has become access_plus(a, b), no operator is left to
    // wrap, so a second pass must accept the text and leave it alone.
    db_odbc::Translation again = TranslateAccessSql(t.sql);
    ASSERT_TRUE(again.ok()) << t.sql;
    ASSERT_EQ(again.sql, t.sql) << "input: " << sql;
  }
  EXPECT_GT(markersSeen, 1000);  // markers outside literals were really generated
  // Refused rounds skip the checks on literals and markers, so this keeps the test from passing
  // because nearly everything was refused.
  EXPECT_GT(translated, 1000);
}

}  // namespace
