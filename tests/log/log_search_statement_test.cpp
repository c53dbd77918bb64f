// The statement of a log search for a table of queries: which conditions
// appear, in which order, introduced by WHERE or AND, and the bound note
// pattern (never part of the statement text).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "log/log_search_statement.h"

namespace {

using db_utils::BuildLogSearchStatement;
using db_utils::LogSearchStatement;

const std::string kSelect = "SELECT * FROM Log_Table";
// The leading space belongs here, so a case's conditions start with a space and end without one.
// With no conditions the two constants join directly into a valid statement.
const std::string kOrder = " ORDER BY Log_Table.logNo asc;";

// One row of the table. The query is zeroed before fill runs, and a field left at zero is expected
// to yield no condition, so each row sets just the fields it is about.
struct Case {
  const char* name;
  std::function<void(DB_LOG_QUERY&)> fill;
  std::string conditions;  // between the SELECT and the ORDER BY
  // Also decides the expected bindsNote. The doubled percent signs are literal characters, not a
  // printf escape; in LIKE, two in a row match the same as one.
  const char* pattern;     // nullptr: no parameter
};

TEST(LogSearchStatementTest, ConditionsInTheirOrderWithWhereThenAnd) {
  const Case cases[] = {
      {"none", [](DB_LOG_QUERY&) {}, "", nullptr},
      {"from", [](DB_LOG_QUERY& q) { q.logNoFrom = 5; }, " WHERE logNo >= 5", nullptr},
      {"to", [](DB_LOG_QUERY& q) { q.logNoTo = 9; }, " WHERE logNo <= 9", nullptr},
      {"from and to", [](DB_LOG_QUERY& q) { q.logNoFrom = 5; q.logNoTo = 9; },
       " WHERE logNo >= 5 AND logNo <= 9", nullptr},
      {"exact ignored beside from", [](DB_LOG_QUERY& q) { q.logNoFrom = 5; q.logNo = 7; },
       " WHERE logNo >= 5", nullptr},
      {"exact ignored beside to", [](DB_LOG_QUERY& q) { q.logNoTo = 9; q.logNo = 7; },
       " WHERE logNo <= 9", nullptr},
      {"exact and type", [](DB_LOG_QUERY& q) { q.logNo = 7; q.logType = 3; },
       " WHERE logNo = 7 AND logType = 3", nullptr},
      {"time range", [](DB_LOG_QUERY& q) { q.logTimeFrom = 1000; q.logTimeTo = 2000; },
       " WHERE logTime >= 1000 AND logTime <= 2000", nullptr},
      {"time to alone", [](DB_LOG_QUERY& q) { q.logTimeTo = 2000; }, " WHERE logTime <= 2000",
       nullptr},
      {"signed 64-bit extremes",
       [](DB_LOG_QUERY& q) {
         // Negative values must count as set, so a bound is present when it is non-zero, not when
         // it is positive. The extremes also show that all 64 bits reach the text with their sign.
         q.logNoFrom = INT64_MIN;
         q.logNoTo = INT64_MAX;
         q.logTimeFrom = -1;
         q.logType = INT32_MIN;
       },
       " WHERE logNo >= -9223372036854775808 AND logNo <= 9223372036854775807"
       " AND logTime >= -1 AND logType = -2147483648",
       nullptr},
      {"type alone", [](DB_LOG_QUERY& q) { q.logType = -4; }, " WHERE logType = -4", nullptr},
      {"note alone", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "ab"); },
       " WHERE logNote LIKE ?", "%%ab%%"},
      {"note keeps wildcards and quotes",
       [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "1_0% 'x'; DROP TABLE Log_Table"); },
       " WHERE logNote LIKE ?", "%%1_0% 'x'; DROP TABLE Log_Table%%"},
      {"everything",
       [](DB_LOG_QUERY& q) {
         q.logNoFrom = 1;
         q.logNoTo = 2;
         q.logTimeFrom = 3;
         q.logTimeTo = 4;
         // Absent from the expected text, because either logNo bound suppresses the exact number.
         q.logNo = 5;
         q.logType = 6;
         std::strcpy(q.logNote, "n");
       },
       " WHERE logNo >= 1 AND logNo <= 2 AND logTime >= 3 AND logTime <= 4 AND logType = 6"
       " AND logNote LIKE ?",
       "%%n%%"},
      {"all but the bounds",
       [](DB_LOG_QUERY& q) {
         // A time bound, unlike a logNo bound, leaves the exact number in force: logNo = 5 appears
         // after the time condition and before the type.
         q.logTimeFrom = 3;
         q.logNo = 5;
         q.logType = 6;
         std::strcpy(q.logNote, "n");
       },
       " WHERE logTime >= 3 AND logNo = 5 AND logType = 6 AND logNote LIKE ?", "%%n%%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DB_LOG_QUERY query{};
    // Non-zero in every case, yet no expected text mentions the date.
    query.date = {2024, 5, 0, 9, 0, 0, 0, 0, 0};
    query.pageSize = 77;  // never part of the statement
    c.fill(query);
    LogSearchStatement statement;
    // A failed build ends the whole test here, so later rows are not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_TRUE(BuildLogSearchStatement(query, statement));
    EXPECT_EQ(statement.text, kSelect + c.conditions + kOrder);
    EXPECT_EQ(statement.bindsNote, c.pattern != nullptr);
    EXPECT_STREQ(statement.notePattern, c.pattern ? c.pattern : "");
  }
}

// A note that fills its field without a terminator is read up to its 63rd
// character, and the pattern still holds all of them.
TEST(LogSearchStatementTest, UnterminatedNoteIsReadUpToItsFieldAndNotCut) {
  DB_LOG_QUERY query{};
  // Overwrites the terminator that zeroing left in the last byte.
  std::memset(query.logNote, 'q', sizeof query.logNote);
  LogSearchStatement statement;
  ASSERT_TRUE(BuildLogSearchStatement(query, statement));
  EXPECT_TRUE(statement.bindsNote);
  // The pattern is longer than the note field: 2 + 63 + 2 = 67 characters, plus a terminator.
  EXPECT_EQ(statement.notePattern, "%%" + std::string(63, 'q') + "%%");
  EXPECT_EQ(statement.text, kSelect + " WHERE logNote LIKE ?" + kOrder);
}

}  // namespace
