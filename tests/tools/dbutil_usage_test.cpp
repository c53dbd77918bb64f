// Wrong command lines end with exit code 2 and a message that points at the
// fix; --help and --version end with 0.
#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

class DbutilUsageTest : public DbutilFixture {};

TEST_F(DbutilUsageTest, WrongCommandLinesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
      {{"log", "--grep", "a", "--regex", "b"}, "--grep excludes --regex"},
      {{"log", "--regex", "(unclosed"}, "--regex (unclosed is not a regular expression"},
      {{"log", "--all", "-n", "5"}, "give --all or -n/--lines, not both"},
      {{"log", "--all", "--page", "2"}, "leave them out with --all or -n"},
      {{"log", "--format", "yaml"}, "--format"},
      {{"log", "2026-03-04", "follow"}, "a date, --since/--until"},
      {{"log", "follow", "--since", "-2h"}, "a date, --since/--until"},
      {{"log", "follow", "--after", "yesterday"}, "\"yesterday\", which is not a cursor"},
      {{"stats", "--by", "minute"}, "--by"},
      {{"days", "--at", "2026-02-30"}, "--at 2026-02-30 is not a date"},
  };
  for (const Case& c : cases) {
    const Result result = Dbutil(c.args);
    EXPECT_EQ(result.code, 2) << testing::PrintToString(c.args) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << testing::PrintToString(c.args) << "\n" << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST_F(DbutilUsageTest, HelpAndVersionSucceed) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"log", "--help"}, {"log", "follow", "--help"}, {"user", "add", "--help"},
           {"check", "--help"}}) {
    const Result result = dbutil_test::Run(args);
    EXPECT_EQ(result.code, 0) << testing::PrintToString(args);
    EXPECT_NE(result.out.find("Usage"), std::string::npos) << result.out;
  }
  const Result version = dbutil_test::Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("dbutil ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace dbutil_test
