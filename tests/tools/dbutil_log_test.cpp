// dbutil log: a seeded day read page by page and through its filters in
// every output format, rows written through the entry points, and follow
// seeing a row that another process logs. The date is taken once, in SetUp,
// and given to every command that reads a day.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

using nlohmann::json;

std::string RowNote(int i) {
  char note[16];
  std::snprintf(note, sizeof note, "row %02d", i);
  return note;
}

// Today's file with 25 rows, one a minute from 08:00; types cycle 1..5.
class DbutilLogTest : public DbutilFixture {
 protected:
  void SetUp() override {
    LocalToday(year_, month_, day_);
    std::vector<SeedRow> rows;
    for (int i = 0; i < 25; ++i) rows.push_back({8, i, 0, i % 5 + 1, RowNote(i)});
    SeedDay(DayFile(year_, month_, day_), year_, month_, day_, rows);
  }

  std::string Day() const { return DayText(year_, month_, day_); }

  std::vector<std::string> Notes(const json& document) {
    std::vector<std::string> notes;
    for (const auto& row : document["rows"]) notes.push_back(row["note"].get<std::string>());
    return notes;
  }

  int year_ = 0, month_ = 0, day_ = 0;
};

TEST_F(DbutilLogTest, PagesThroughTheDayInEveryFormat) {
  Result table = Dbutil({"log", Day(), "--page-size", "10"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_NE(table.out.find("page 1 of 3 (10 rows per page)"), std::string::npos) << table.out;
  // The full local date and time with the UTC offset, then type and note.
  const size_t line = table.out.find(Day() + " 08:01:00.000 ");
  ASSERT_NE(line, std::string::npos) << table.out;
  const std::string rest = table.out.substr(line, table.out.find('\n', line) - line);
  EXPECT_TRUE(rest.find(" +") != std::string::npos || rest.find(" -") != std::string::npos)
      << rest;
  EXPECT_NE(rest.find("  user     row 01"), std::string::npos) << rest;
  EXPECT_EQ(table.out.find("row 10"), std::string::npos);

  Result csv = Dbutil({"log", Day(), "--page-size", "10", "--page", "2", "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 11u) << csv.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"logNo", "time", "type", "note", "logTime",
                                               "logType", "day", "cursor"}));
  const int64_t stamp = LocalStampOf(year_, month_, day_, 8, 10, 0);
  ASSERT_EQ(rows[1].size(), 8u);
  EXPECT_EQ(rows[1][0], "11");
  EXPECT_EQ(rows[1][1].substr(0, 20), Day() + "T08:10:00.");
  EXPECT_EQ(ParseIsoTime(rows[1][1]), stamp) << rows[1][1];
  EXPECT_EQ(rows[1][2], "system");
  EXPECT_EQ(rows[1][3], "row 10");
  EXPECT_EQ(rows[1][4], std::to_string(stamp));
  EXPECT_EQ(rows[1][5], "1");
  EXPECT_EQ(rows[1][6], Day());
  EXPECT_EQ(CursorPosition(rows[1][7]), Day() + ":11");
  EXPECT_EQ(rows[10][3], "row 19");

  const json last = DbutilJson({"log", Day(), "--page-size", "10", "--page", "3"});
  EXPECT_EQ(last["page"], 3);
  EXPECT_EQ(last["pages"], 3);
  EXPECT_EQ(last["pageSize"], 10);
  ASSERT_EQ(last["rows"].size(), 5u);
  EXPECT_EQ(last["rows"][0]["logNo"], 21);
  EXPECT_EQ(last["rows"][4]["note"], "row 24");
  EXPECT_EQ(last["rows"][4]["logTime"], LocalStampOf(year_, month_, day_, 8, 24, 0));
  EXPECT_EQ(last["rows"][4]["type"], "5");  // a host's own type shows as its number

  Result beyond = Dbutil({"log", Day(), "--page-size", "10", "--page", "4"});
  EXPECT_EQ(beyond.code, 1);
  EXPECT_NE(beyond.err.find("there is no page 4"), std::string::npos) << beyond.err;
}

TEST_F(DbutilLogTest, FiltersSelectTheMatchingRows) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {{"--type", "event"}, {3, 8, 13, 18, 23}},
      {{"--grep", "row 1"}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {{"--grep", "ROW 2"}, {20, 21, 22, 23, 24}},  // case-insensitive by default
      {{"--grep", "ROW 2", "--case-sensitive"}, {}},
      {{"--grep", "row _4"}, {}},  // literal: _ is no wildcard
      {{"--regex", "row [12]4$"}, {14, 24}},
      {{"--regex", "^ROW 0[0-2]"}, {0, 1, 2}},
      {{"--regex", "^ROW 0[0-2]", "--case-sensitive"}, {}},
      {{"-n", "3"}, {22, 23, 24}},
      {{"-n", "2", "--reverse"}, {24, 23}},
      {{"--all", "--type", "user"}, {1, 6, 11, 16, 21}},
      {{"--all", "--reverse", "--from", "08:22"}, {24, 23, 22}},
      {{"--from", "08:05", "--to", "08:09"}, {5, 6, 7, 8, 9}},  // --to takes its whole minute
      {{"--from", "08:20:00", "--to", "08:21:00"}, {20, 21}},
      {{"--no", "7"}, {6}},
      {{"--type", "5", "--from", "08:10"}, {14, 19, 24}},
      {{"--grep", "no such note"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"log", Day()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> expected;
    for (int i : c.rows) expected.push_back(RowNote(i));
    EXPECT_EQ(Notes(DbutilJson(args)), expected) << testing::PrintToString(c.args);
  }
}

TEST_F(DbutilLogTest, ADayWithoutFileIsNamedInTheError) {
  Result result = Dbutil({"log", "2001-02-03"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("no log file for 2001-02-03 in " + LogDir().string()),
            std::string::npos)
      << result.err;
}

TEST_F(DbutilLogTest, FollowShowsTheLastRowsFirst) {
  Result result = Dbutil({"log", "follow", "--lines", "3", "--timeout", "0.3", "--format", "csv"});
  ASSERT_EQ(result.code, 0) << result.err;
  const auto rows = ParseCsv(result.out);
  ASSERT_EQ(rows.size(), 4u) << result.out;
  EXPECT_EQ(rows[1][3], "row 22");
  EXPECT_EQ(rows[3][3], "row 24");
}

TEST_F(DbutilLogTest, FollowSeesARowLoggedByAnotherProcess) {
  Background follow(WithDataDir({"log", "follow", "--lines", "0", "--exit-after", "1",
                                 "--timeout", "30", "--format", "json"}));
  // Written until the follower has seen one: a row that lands before it has
  // taken its starting point counts as history, not as new.
  for (int attempt = 0; attempt < 60 && !follow.Ended(); ++attempt) {
    Result write = Dbutil({"log", "write", "--type", "network", "from another process"});
    ASSERT_EQ(write.code, 0) << write.err;
    usleep(300 * 1000);
  }
  const Result result = follow.Wait();
  ASSERT_EQ(result.code, 0) << result.err;
  const json row = json::parse(result.out.substr(0, result.out.find('\n')));
  EXPECT_EQ(row["note"], "from another process");
  EXPECT_EQ(row["type"], "network");
  EXPECT_GT(row["logNo"].get<int64_t>(), 25);
}

// Ctrl-C or SIGTERM ends a follower cleanly: what it printed is complete,
// and the exit code says that it stopped as asked, not that it died.
TEST_F(DbutilLogTest, FollowEndsCleanlyOnAStopSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Background follow(WithDataDir({"log", "follow", "--lines", "2", "--timeout", "60",
                                   "--format", "csv"}));
    // The header and the history are printed once the stop handlers are in
    // place.
    for (int poll = 0; poll < 3000 && follow.OutputSoFar().find("row 24") == std::string::npos &&
                       !follow.Ended();
         ++poll) {
      usleep(10 * 1000);
    }
    ASSERT_NE(follow.OutputSoFar().find("row 24"), std::string::npos) << follow.OutputSoFar();
    follow.Signal(signal);
    const Result result = follow.Wait();
    EXPECT_EQ(result.code, 0) << result.err;
    const auto rows = ParseCsv(result.out);
    ASSERT_EQ(rows.size(), 3u) << result.out;
    EXPECT_EQ(rows[2][3], "row 24");
  }
}

TEST_F(DbutilLogTest, FollowAfterACursorResumesWithoutGapOrRepeat) {
  // An older day with 6 rows; today's 25 rows are seeded by SetUp.
  std::vector<SeedRow> older;
  for (int i = 0; i < 6; ++i) older.push_back({9, i, 0, 1, "older " + std::to_string(i)});
  SeedDay(DayFile(2026, 3, 1), 2026, 3, 1, older);

  // Behind older:4, with the filter: the older day's 5 and 6, then today's.
  const Result first = Dbutil({"log", "follow", "--after", "2026-03-01:4", "--exit-after", "8",
                               "--timeout", "30", "--format", "jsonl"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<json> shown = JsonLines(first.out);
  ASSERT_EQ(shown.size(), 8u) << first.out;
  std::vector<std::string> cursors;
  for (const json& row : shown) cursors.push_back(CursorPosition(row["cursor"]));
  EXPECT_EQ(cursors, (std::vector<std::string>{"2026-03-01:5", "2026-03-01:6", Day() + ":1",
                                               Day() + ":2", Day() + ":3", Day() + ":4",
                                               Day() + ":5", Day() + ":6"}));

  // From the last cursor on: exactly the rest of today, then what lands.
  Background rest(WithDataDir({"log", "follow", "--after", shown.back()["cursor"], "--exit-after", "21",
                               "--timeout", "30", "--format", "jsonl"}));
  AppendRows(DayFile(year_, month_, day_), LocalStampOf(2026, 3, 1, 9, 0, 0),
             {"landed one", "landed two"});
  const Result resumed = rest.Wait();
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  const std::vector<json> after = JsonLines(resumed.out);
  ASSERT_EQ(after.size(), 21u) << resumed.out;
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(CursorPosition(after[i]["cursor"]), Day() + ":" + std::to_string(i + 7)) << after[i].dump();
  }
  EXPECT_EQ(after[19]["note"], "landed one");
  EXPECT_EQ(after[20]["note"], "landed two");
}

TEST_F(DbutilLogTest, FollowFiltersAsLogDoes) {
  // History through the filter: the last three event rows of today.
  const Result history =
      Dbutil({"log", "follow", "-n", "3", "--type", "event", "--timeout", "0.2", "--format", "csv"});
  ASSERT_EQ(history.code, 0) << history.err;
  const auto old = ParseCsv(history.out);
  ASSERT_EQ(old.size(), 4u) << history.out;
  EXPECT_EQ(old[1][3], "row 13");
  EXPECT_EQ(old[3][3], "row 23");

  // New rows through the filter: written until the follower has seen one,
  // since a row that lands before it has taken its starting point is not new.
  Background follow(WithDataDir({"log", "follow", "-n", "0", "--type", "user", "--grep",
                                 "WANTED", "--exit-after", "1", "--timeout", "30", "--format",
                                 "csv"}));
  for (int attempt = 0; attempt < 100 && !follow.Ended(); ++attempt) {
    AppendRows(DayFile(year_, month_, day_), LocalStampOf(2026, 3, 1, 9, 0, 0),
               {"not this", "the wanted one", "nor this"});
    usleep(300 * 1000);
  }
  const Result result = follow.Wait();
  ASSERT_EQ(result.code, 0) << result.err;
  const auto rows = ParseCsv(result.out);
  ASSERT_EQ(rows.size(), 2u) << result.out;  // the header and the one row
  EXPECT_EQ(rows[1][3], "the wanted one");
  EXPECT_EQ(rows[1][5], "2");
}

TEST_F(DbutilLogTest, OutputIsPagedOnATerminalUnlessTurnedOff) {
  db_test::TempDir capture;
  const std::filesystem::path paged = capture.path() / "paged";
  for (bool noPager : {false, true}) {
    std::vector<std::string> args = WithDataDir({"log", Day(), "--type", "event"});
    if (noPager) args.push_back("--no-pager");
    const Result result =
        RunOnTerminal(args, {{"PAGER", "cat > '" + paged.string() + "'"}});
    ASSERT_EQ(result.code, 0) << result.out;
    const std::string text = std::filesystem::exists(paged) ? db_test::ReadWholeFile(paged) : "";
    if (noPager) {
      EXPECT_FALSE(std::filesystem::exists(paged)) << text;
      EXPECT_NE(result.out.find("row 23"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(text.find("row 23"), std::string::npos) << text;
      EXPECT_EQ(result.out.find("row 23"), std::string::npos) << result.out;
      std::filesystem::remove(paged);
    }
  }
}

class DbutilWriteTest : public DbutilFixture {};

TEST_F(DbutilWriteTest, WritesLandInTodaysFile) {
  // Forced writes go only into an existing day file; the seeded data
  // directory has none for today until the library's start creates it.
  Result early = Dbutil({"log", "write", "--forced", "too early"});
  EXPECT_EQ(early.code, 1);
  EXPECT_NE(early.err.find("needs today's day file"), std::string::npos) << early.err;

  Result queued = Dbutil({"log", "write", "--type", "user", "written, queued"});
  ASSERT_EQ(queued.code, 0) << queued.err;
  Result forced = Dbutil({"log", "write", "--forced", "written, forced"});
  ASSERT_EQ(forced.code, 0) << forced.err;

  const json today = DbutilJson({"log"});
  ASSERT_EQ(today["rows"].size(), 2u) << today.dump();
  EXPECT_EQ(today["rows"][0]["note"], "written, queued");
  EXPECT_EQ(today["rows"][0]["type"], "user");
  EXPECT_EQ(today["rows"][1]["note"], "written, forced");
  EXPECT_EQ(today["rows"][1]["type"], "system");
}

}  // namespace
}  // namespace dbutil_test
