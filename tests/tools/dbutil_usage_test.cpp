// Wrong command lines end with exit code 2 and a message in the tool's own
// words that points at the fix (the option meant by a mistyped one, the
// values an option takes); --help and --version end with 0. Counts are
// worded in the right number.
#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

// Runs dbutil as a separate process on wrong and right command lines and checks the exit code and
// the texts an operator sees. The first test walks a table of faulty lines and holds each one to
// the same form of refusal. The second seeds one day with a single row and another with two, and
// compares the wording of the counts. The last asks for help and version without a data directory.
// The tests share nothing, and a new case is one more row in a table.
class DbutilUsageTest : public DbutilFixture {};

// A case that fails does not stop the loop, since its checks are EXPECTs; the arguments printed
// with a failure tell which row it was.
TEST_F(DbutilUsageTest, WrongCommandLinesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    // A fragment looked for anywhere in stderr. Where it ends in a newline, as for -x, it also
    // proves that nothing follows on that line, so no suggestion is made up for an option that
    // resembles none.
    std::string message;
  };
  // Limits are probed one step outside: page size 10001 against 10000, a note of 128 bytes against
  // 127, a user of 64 bytes against 63. 2026-02-30 has the right shape but is no calendar day, so
  // a check of the digits alone would let it through.
  const Case cases[] = {
      {{}, "'dbutil' needs a command: log, days, user, mark, migrate, check, backup, stats"},
      {{"user"}, "'dbutil user' needs a command: list, add, passwd, del, login"},
      {{"log", "2026-13-01"}, "2026-13-01 is not a date; write YYYY-MM-DD"},
      {{"log", "2026-02-30"}, "is not a date"},
      {{"log", "--format", "xml"}, "--format"},
      {{"log", "--page", "0"}, "--page"},
      {{"log", "--page-size", "10001"}, "--page-size"},
      {{"log", "--from", "8 o'clock"}, "--from 8 o'clock is not a time of day; write HH:MM"},
      {{"log", "--type", "alarm"}, "use system, user, network, event or a nonzero number"},
      {{"log", "write"}, "TEXT is required"},
      {{"log", "write", "--forced", "--type", "user", "x"}, "leave out --type"},
      {{"log", "write", std::string(128, 'n')}, "a log note holds at most 127"},
      {{"user", "add", "op1", "--level", "2"}, "--name is required"},
      {{"user", "add", "op1", "--name", "x", "--level", "0"}, "--level"},
      {{"user", "add", "op1", "--name", "x", "--level", "2", "--pwr-fun", "lots"},
       "--pwr-fun lots is not a mask"},
      {{"user", "del", "abc"}, "NO"},
      {{"mark", "add", "x", "--time", "25:00"}, "--time 25:00 is not a time"},
      {{"mark", "list", "x", "--user", std::string(64, 'u')}, "--user takes at most 63 bytes"},
      {{"migrate", "--check", "--discard"}, "leave out --discard"},
      {{"frobnicate"}, "\"frobnicate\" is not a command; the commands are log, days, user,"},
      {{"mark", "frob", "x"}, "\"frob\" is not a command of 'dbutil mark'; the commands are list,"},
      {{"log", "--since", "last week"}, "--since last week is not a time; write now, today"},
      {{"log", "--since", "2026-03-05", "--until", "2026-03-04"}, "--since is later than --until"},
      {{"log", "2026-03-04", "--since", "-2h"}, "give DATE or --since/--until, not both"},
      {{"log", "--since", "-2h", "--from", "08:00"}, "--from and --to are times of one DATE"},
      {{"log", "--grep", "a", "--regex", "b"}, "give --grep or --regex, not both"},
      {{"log", "--regex", "(unclosed"}, "--regex (unclosed is not a regular expression"},
      {{"log", "--all", "-n", "5"}, "give --all or -n/--lines, not both"},
      {{"log", "--all", "--page", "2"}, "leave them out with --all or -n"},
      {{"log", "--format", "yaml"}, "--format"},
      {{"log", "2026-03-04", "follow"}, "a date, --since/--until"},
      {{"log", "follow", "--since", "-2h"}, "a date, --since/--until"},
      {{"log", "follow", "--after", "yesterday"}, "\"yesterday\", which is not a cursor"},
      {{"stats", "--by", "minute"}, "--by"},
      {{"days", "--at", "2026-02-30"}, "--at 2026-02-30 is not a date"},
      // The parser's findings, told as the operator wrote the line.
      {{"log", "--sinse", "-2h"}, "'dbutil log' has no option --sinse; did you mean --since?"},
      {{"log", "--sinse=-2h"}, "'dbutil log' has no option --sinse; did you mean --since?"},
      {{"log", "follow", "--aftr", "x"}, "no option --aftr; did you mean --after?"},
      {{"log", "-x"}, "dbutil: 'dbutil log' has no option -x\n"},
      {{"log", "-n", "abc"}, "dbutil: -n abc is not a whole number from 1 up\n"},
      {{"log", "--lines", "0"}, "--lines 0 is not a whole number from 1 up"},
      {{"log", "--page-size", "10001"}, "--page-size 10001 is not a whole number from 1 to 10000"},
      {{"log", "follow", "--timeout", "soon"}, "--timeout soon is not a number from 0 up"},
      {{"log", "--format", "xml"}, "--format xml is not one of table, csv, json, jsonl or cat"},
      {{"log", "--format"}, "--format needs a value: one of table, csv, json, jsonl or cat"},
      {{"log", "--format", "csv", "--format", "json"}, "--format is given more than once"},
      {{"usr", "list"}, "\"usr\" is not a command; did you mean user?"},
      {{"user", "lsit"}, "\"lsit\" is not a command of 'dbutil user'; did you mean list?"},
      {{"log", "folow"}, "neither a date nor a command of 'dbutil log'; did you mean follow?"},
      {{"mark", "list", "x", "y"}, "'dbutil mark list' takes no further word \"y\""},
      {{"log", "-S", "2026-13"}, "--since 2026-13 is not a time; write now"},
      {{"log", "-U", "3 fortnights ago"}, "--until 3 fortnights ago is not a time"},
      {{"log", "--since", "@12x"}, "--since @12x is not a time"},
      {{"log", "--since", "yesterday 25:00"}, "--since yesterday 25:00 is not a time"},
  };
  // Texts of the parser's own that must never reach the operator.
  const char* const rawTexts[] = {"At Most", "required but received", "not in range",
                                  "The following argument", "Could not convert", "179769"};
  for (const Case& c : cases) {
    // Dbutil adds the fixture's --data-dir, so the empty first case is a line with an option but
    // no command.
    const Result result = Dbutil(c.args);
    // 2 means the line itself was wrong; a line that is well formed but cannot be carried out ends
    // with 1, as the page past the end does further down.
    EXPECT_EQ(result.code, 2) << testing::PrintToString(c.args) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << testing::PrintToString(c.args) << "\n" << result.err;
    // Nothing may reach stdout, so that a script reading the output never takes an error for data.
    EXPECT_TRUE(result.out.empty()) << result.out;
    // rfind from position 0 can only match at the very start, so this is a test for the prefix.
    EXPECT_EQ(result.err.rfind("dbutil: ", 0), 0u) << result.err;
    // The leading newline demands that the pointer to the help starts a line of its own behind the
    // message.
    EXPECT_NE(result.err.find("\nSee 'dbutil"), std::string::npos) << result.err;
    // Checked for every case, so a new row is guarded too without more code.
    for (const char* raw : rawTexts) {
      EXPECT_EQ(result.err.find(raw), std::string::npos) << result.err;
    }
  }
}

TEST_F(DbutilUsageTest, CountsAreWordedInTheRightNumber) {
  SeedDay(DayFile(2026, 3, 1), 2026, 3, 1, {{8, 0, 0, 1, "one"}});
  // The second day differs by one row only, so the same command gives the singular on one date and
  // the plural on the other.
  SeedDay(DayFile(2026, 3, 2), 2026, 3, 2, {{8, 0, 0, 1, "one"}, {9, 0, 0, 1, "two"}});
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The number worded is not the same thing in each line: with --page-size it is the size asked
  // for, while -n 5 on a day of one row says "the last 1 row", the rows found. In the stats line
  // the row of 08:00:00 counts for the hour 08:00.
  const Case cases[] = {
      {{"log", "2026-03-01", "--page-size", "1"}, "page 1 of 1 (1 row per page) on 2026-03-01"},
      {{"log", "2026-03-02", "--page-size", "2"}, "page 1 of 1 (2 rows per page) on 2026-03-02"},
      {{"log", "2026-03-01", "--all"}, "1 row on 2026-03-01"},
      {{"log", "2026-03-02", "--all"}, "2 rows on 2026-03-02"},
      {{"log", "2026-03-01", "-n", "5"}, "the last 1 row on 2026-03-01"},
      {{"stats", "2026-03-01"}, "1 row on 2026-03-01; the most in 08:00 (1)"},
  };
  for (const Case& c : cases) {
    const Result result = Dbutil(c.args);
    EXPECT_EQ(result.code, 0) << testing::PrintToString(c.args) << result.err;
    // The added newline pins the end of the line, so extra words after the date fail the case;
    // text before the fragment is allowed.
    EXPECT_NE(result.out.find(c.line + "\n"), std::string::npos) << result.out;
  }
  // One row at one row per page makes one page, so page 3 lies past the end. Only the data can
  // show that, hence exit code 1 and not 2.
  const Result past = Dbutil({"log", "2026-03-01", "--page-size", "1", "--page", "3"});
  EXPECT_EQ(past.code, 1);
  EXPECT_NE(past.err.find("there is no page 3: on 2026-03-01 has 1 page of 1 row\n"),
            std::string::npos)
      << past.err;
}

TEST_F(DbutilUsageTest, HelpAndVersionSucceed) {
  // Help is asked at each depth: the tool, a command, and a command of a command. Run is called
  // directly, so no --data-dir is given and help must do without one.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"log", "--help"}, {"log", "follow", "--help"}, {"user", "add", "--help"},
           {"check", "--help"}}) {
    const Result result = dbutil_test::Run(args);
    EXPECT_EQ(result.code, 0) << testing::PrintToString(args);
    EXPECT_NE(result.out.find("Usage"), std::string::npos) << result.out;
  }
  const Result version = dbutil_test::Run({"--version"});
  EXPECT_EQ(version.code, 0);
  // Only the name in front is pinned, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("dbutil ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace dbutil_test
