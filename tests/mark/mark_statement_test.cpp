/*
 * Checks the SQL text and the parameter list that BuildMarkSearch makes from a search query,
 * without opening a database. Each case fills a DB_MARK_QUERY, builds a MarkSearchStatement from
 * it and compares both parts with the expected ones. Times and the number stand in the text as
 * digits, while name, user and note stand there as ? and travel as parameters in the order of
 * their marks.
 */
#include "mark/mark_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using db_utils::BuildMarkSearch;
using db_utils::MarkSearchStatement;

namespace {

DB_MARK_QUERY Query(const char* name, int64_t from = 0, int64_t to = 0, int64_t no = 0,
                    const char* user = "", const char* note = "") {
  DB_MARK_QUERY q{};
  q.timeFrom = from;
  q.timeTo = to;
  q.bmNo = no;
  // strncpy writes no terminator when the text fills its limit; the zeroed struct supplies it in
  // the last byte.
  std::strncpy(q.bmName, name, sizeof q.bmName - 1);
  std::strncpy(q.bmUser, user, sizeof q.bmUser - 1);
  std::strncpy(q.bmNote, note, sizeof q.bmNote - 1);
  return q;
}

std::vector<std::string> Parameters(const MarkSearchStatement& s) {
  // Takes just the first parameterCount entries, so one comparison covers their count, order and
  // content.
  return std::vector<std::string>(s.parameters, s.parameters + s.parameterCount);
}

const std::string kSelect = "SELECT * FROM Bookmark_Table WHERE bmName = ?";
const std::string kOrder = " ORDER BY Bookmark_Table.bmNo asc;";

}  // namespace

// A zero bound, a zero number or an empty text adds no clause: Query("n", 0, 7) yields only the
// upper bound. A note is wrapped in two percent signs on each side, which LIKE treats like one.
TEST(MarkSearchStatement, ClausesInOrderWithTheirParameters) {
  struct Case {
    const char* label;
    DB_MARK_QUERY query;
    std::string text;
    std::vector<std::string> parameters;
  } cases[] = {
      {"name only", Query("cam1"), kSelect + kOrder, {"cam1"}},
      {"both bounds", Query("cam1", 100, 200),
       kSelect + " AND bmTime >= 100 AND bmTime <= 200" + kOrder, {"cam1"}},
      {"negative bounds", Query("n", -5, -1),
       kSelect + " AND bmTime >= -5 AND bmTime <= -1" + kOrder, {"n"}},
      {"upper bound only", Query("n", 0, 7), kSelect + " AND bmTime <= 7" + kOrder, {"n"}},
      {"extreme numbers", Query("n", INT64_MIN, INT64_MAX, -1),
       kSelect + " AND bmTime >= -9223372036854775808 AND bmTime <= 9223372036854775807" +
           " AND bmNo = -1" + kOrder,
       {"n"}},
      {"number", Query("n", 0, 0, 42), kSelect + " AND bmNo = 42" + kOrder, {"n"}},
      {"user", Query("n", 0, 0, 0, "op"), kSelect + " AND bmUser = ?" + kOrder, {"n", "op"}},
      {"note with wildcards kept", Query("n", 0, 0, 0, "", "a%b_c"),
       kSelect + " AND bmNote LIKE ?" + kOrder, {"n", "%%a%b_c%%"}},
      {"everything", Query("n", 1, 2, 3, "op", "abc"),
       kSelect + " AND bmTime >= 1 AND bmTime <= 2 AND bmNo = 3 AND bmUser = ? AND bmNote LIKE ?" +
           kOrder,
       {"n", "op", "%%abc%%"}},
      {"injection attempt stays a parameter", Query("x' OR 1=1; --", 0, 0, 0, "", "'; DROP TABLE"),
       kSelect + " AND bmNote LIKE ?" + kOrder, {"x' OR 1=1; --", "%%'; DROP TABLE%%"}},
  };
  for (const Case& c : cases) {
    MarkSearchStatement s;
    ASSERT_TRUE(BuildMarkSearch(c.query, s)) << c.label;
    EXPECT_EQ(s.text, c.text) << c.label;
    EXPECT_EQ(Parameters(s), c.parameters) << c.label;
  }
}

TEST(MarkSearchStatement, UnterminatedFieldsAreReadUpTo63Bytes) {
  DB_MARK_QUERY q{};
  std::memset(q.bmName, 'n', sizeof q.bmName);
  std::memset(q.bmUser, 'u', sizeof q.bmUser);
  std::memset(q.bmNote, 'x', sizeof q.bmNote);
  MarkSearchStatement s;
  ASSERT_TRUE(BuildMarkSearch(q, s));
  // The last byte of each field is dropped, so the note parameter has 63 + 4 = 67 characters.
  EXPECT_EQ(Parameters(s), (std::vector<std::string>{std::string(63, 'n'), std::string(63, 'u'),
                                                      "%%" + std::string(63, 'x') + "%%"}));
}
