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
      {{}, "A subcommand is required"},
      {{"log", "2026-13-01"}, "2026-13-01 is not a date; write YYYY-MM-DD"},
      {{"log", "2026-02-30"}, "is not a date"},
      {{"log", "--format", "xml"}, "--format"},
      {{"log", "--page", "0"}, "--page"},
      {{"log", "--page-size", "512"}, "--page-size"},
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
      {{"frobnicate"}, ""},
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
