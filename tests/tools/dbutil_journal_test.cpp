// The ways of asking that operators bring from journalctl: -n and --reverse
// look back over every day file, newest first; several --type values match
// any of them; -S/-U with the time forms "yesterday 08:00", "2 hours ago",
// @EPOCH and YYYY-MM (a month); --utc; -o cat. Each answer is held against
// the rows SQLite itself selects from the same files.
#include <ctime>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Central European time without a time zone database: +01:00, +02:00 in
// summer, so that local time and UTC differ in every case here.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

const char* const kDays[] = {"2026-03-01", "2026-03-02", "2026-03-03"};

class DbutilJournalTest : public DbutilFixture {
 protected:
  DbutilJournalTest() : zone_("TZ", kZone) { tzset(); }

  // Three past days, no file for today: a row every hour from 00:30, types
  // 1..4 in turn.
  void SetUp() override {
    for (int d = 0; d < 3; ++d) {
      std::vector<SeedRow> rows;
      for (int h = 0; h < 24; ++h) {
        rows.push_back({h, 30, 0, h % 4 + 1, "day " + std::to_string(d + 1) + " hour " +
                                                  std::to_string(h)});
      }
      SeedDay(Day(d), 2026, 3, d + 1, rows);
    }
  }

  fs::path Day(int index) const { return DayFile(2026, 3, index + 1); }

  // The rows of the days that the clause selects, oldest first, as
  // "DAY:logNo".
  std::vector<std::string> Expected(const std::vector<int>& days, const std::string& where) {
    std::vector<std::string> rows;
    for (int d : days) {
      for (const SqlRow& row : SqlRows(Day(d), where)) {
        rows.push_back(std::string(kDays[d]) + ":" + std::to_string(row.no));
      }
    }
    return rows;
  }

  // The rows of a jsonl answer as "DAY:logNo".
  std::vector<std::string> Answer(std::vector<std::string> args) {
    args.insert(args.end(), {"--format", "jsonl"});
    const Result result = Dbutil(args);
    EXPECT_EQ(result.code, 0) << testing::PrintToString(args) << "\n" << result.err;
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const json row = json::parse(result.out.substr(start, end - start));
      rows.push_back(row["day"].get<std::string>() + ":" +
                     std::to_string(row["logNo"].get<int64_t>()));
    }
    return rows;
  }

  static std::vector<std::string> Last(const std::vector<std::string>& rows, size_t n) {
    return {rows.end() - std::min(n, rows.size()), rows.end()};
  }
  static std::vector<std::string> Reversed(std::vector<std::string> rows) {
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  db_test::ScopedEnv zone_;
};

TEST_F(DbutilJournalTest, LastRowsAndNewestFirstLookBackOverEveryDay) {
  const auto users = Expected({0, 1, 2}, "logType = 2");  // 6 a day
  const auto all = Expected({0, 1, 2}, "1");
  EXPECT_EQ(Answer({"log", "-n", "8", "--type", "user"}), Last(users, 8));
  EXPECT_EQ(Answer({"log", "-n", "8", "--type", "user", "--reverse"}), Reversed(Last(users, 8)));
  EXPECT_EQ(Answer({"log", "-n", "100", "--type", "user"}), users);
  EXPECT_EQ(Answer({"log", "-r", "--page-size", "30"}), Reversed(Last(all, 30)));
  const auto newest = Reversed(all);
  EXPECT_EQ(Answer({"log", "-r", "--page-size", "30", "--page", "3"}),
            std::vector<std::string>(newest.begin() + 60, newest.end()));
  // A day or a span still bounds them.
  EXPECT_EQ(Answer({"log", kDays[0], "-n", "3"}), Last(Expected({0}, "1"), 3));
  EXPECT_EQ(Answer({"log", "-U", kDays[1], "-n", "2", "--type", "user"}),
            Last(Expected({0, 1}, "logType = 2"), 2));

  const Result table = Dbutil({"log", "-n", "2", "--type", "user"});
  EXPECT_NE(table.out.find("the last 2 rows over every day file (2026-03-01 to 2026-03-03)"),
            std::string::npos)
      << table.out;
}

TEST_F(DbutilJournalTest, SeveralTypesMatchAnyOfThem) {
  const auto expected = Expected({1}, "logType IN (2, 4)");
  EXPECT_EQ(Answer({"log", kDays[1], "--all", "--type", "user", "--type", "event"}), expected);
  EXPECT_EQ(Answer({"log", kDays[1], "--all", "--type", "user,4"}), expected);
  EXPECT_EQ(Answer({"log", kDays[1], "--all", "--type", "2", "--type", "user"}),
            Expected({1}, "logType = 2"));
  const Result bad = Dbutil({"log", kDays[1], "--type", "user,alarm"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--type alarm is not a log type"), std::string::npos) << bad.err;
}

TEST_F(DbutilJournalTest, PointsInTimeInTheFormsOfJournalctl) {
  const int64_t noon2 = LocalStampOf(2026, 3, 2, 12, 0, 0);
  const std::string epoch = std::to_string(noon2 / 1000000);
  struct Case {
    std::vector<std::string> range;
    std::vector<int> days;
    std::string where;
  };
  const Case cases[] = {
      {{"-S", "2026-03"}, {0, 1, 2}, "1"},
      {{"-U", "2026-02"}, {}, "0"},
      {{"-S", "2026-03", "-U", "2026-03"}, {0, 1, 2}, "1"},
      {{"-S", "@" + epoch, "-U", "2026-03-02 23:00"},
       {1},
       "logTime >= " + std::to_string(noon2) + " AND logTime < " +
           std::to_string(LocalStampOf(2026, 3, 2, 23, 1, 0))},
      {{"-S", "@" + epoch + ".5", "-U", "@" + std::to_string(noon2 / 1000000 + 3600)},
       {1},
       "logTime > " + std::to_string(noon2) + " AND logTime <= " +
           std::to_string(noon2 + 3600000000LL)},
      // Under --utc the times given are UTC: 11:00Z is noon here.
      {{"--utc", "-S", "2026-03-02 11:00", "-U", "2026-03-02 11:59"},
       {1},
       "logTime >= " + std::to_string(noon2) + " AND logTime < " +
           std::to_string(noon2 + 3600000000LL)},
      {{"--utc", kDays[1], "--from", "11:00", "--to", "11:59"},
       {1},
       "logTime >= " + std::to_string(noon2) + " AND logTime < " +
           std::to_string(noon2 + 3600000000LL)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"log", "--all"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    EXPECT_EQ(Answer(args), Expected(c.days, c.where)) << testing::PrintToString(c.range);
  }

  const Result utc = Dbutil({"log", kDays[1], "--utc", "--format", "csv", "--to", "00:29"});
  const auto rows = ParseCsv(utc.out);
  ASSERT_EQ(rows.size(), 2u) << utc.out;  // 00:30 +01:00 is 23:30 of the day before in UTC
  EXPECT_EQ(rows[1][1], "2026-03-01T23:30:00.000000+00:00");
}

TEST_F(DbutilJournalTest, TimesNamedFromNow) {
  // Rows one and three hours before now, and yesterday at 07:30, 08:30 and
  // 09:30, each in the day file of its local date.
  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000000;
  std::map<std::string, std::vector<SeedRow>> files;
  std::vector<std::pair<int64_t, std::string>> planned;
  const auto plan = [&](int64_t stamp, const std::string& note) {
    const time_t seconds = static_cast<time_t>(stamp / 1000000);
    tm f{};
    localtime_r(&seconds, &f);
    const std::string day = DayText(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
    files[day].push_back({f.tm_hour, f.tm_min, f.tm_sec, 1, note});
  };
  plan(now - 3 * 3600000000LL, "three hours ago");
  plan(now - 3600000000LL, "one hour ago");
  int year = 0, month = 0, day = 0;
  LocalToday(year, month, day);
  const int64_t noonYesterday = LocalStampOf(year, month, day, 12, 0, 0) - 86400000000LL;
  for (int hour : {7, 8, 9}) {
    const time_t seconds = static_cast<time_t>(noonYesterday / 1000000);
    tm f{};
    localtime_r(&seconds, &f);
    plan(LocalStampOf(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, hour, 30, 0),
         "yesterday " + std::to_string(hour));
  }
  for (auto& [date, rows] : files) {
    std::sort(rows.begin(), rows.end(), [](const SeedRow& a, const SeedRow& b) {
      return std::tie(a.hour, a.minute, a.second) < std::tie(b.hour, b.minute, b.second);
    });
    const int y = std::stoi(date.substr(0, 4)), m = std::stoi(date.substr(5, 2)),
              d = std::stoi(date.substr(8, 2));
    SeedDay(DayFile(y, m, d), y, m, d, rows);
  }
  const auto notes = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "log");
    args.insert(args.end(), {"--all", "-o", "cat"});
    const Result result = Dbutil(args);
    EXPECT_EQ(result.code, 0) << testing::PrintToString(args) << result.err;
    return result.out;
  };
  EXPECT_EQ(notes({"-S", "2 hours ago"}), "one hour ago\n");
  EXPECT_EQ(notes({"-S", "-2h"}), "one hour ago\n");
  EXPECT_EQ(notes({"-S", "150 min ago", "-U", "90min ago"}), "");
  EXPECT_EQ(notes({"-S", "4 hours ago", "-U", "2 hours ago"}), "three hours ago\n");
  EXPECT_EQ(notes({"-S", "yesterday 08:00", "-U", "yesterday 09:00"}), "yesterday 8\n");
  EXPECT_EQ(notes({"-S", "yesterday 08:30:00", "-U", "yesterday 08:30:00"}), "yesterday 8\n");
}

TEST_F(DbutilJournalTest, CatShowsTheNotesAloneAndSafe) {
  SeedDay(DayFile(2026, 3, 9), 2026, 3, 9,
          {{1, 0, 0, 1, "first"}, {1, 1, 0, 2, "two\nlines \x1b[31mred"}, {1, 2, 0, 3, "third"}});
  const Result cat = Dbutil({"log", "2026-03-09", "-o", "cat"});
  EXPECT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, "first\ntwo\\nlines \\x1b[31mred\nthird\n");
  EXPECT_EQ(Dbutil({"log", "2026-03-09", "-n", "1", "-o", "cat", "--type", "3"}).out, "third\n");
}

}  // namespace
}  // namespace dbutil_test
