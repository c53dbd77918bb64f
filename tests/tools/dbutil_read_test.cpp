// The reading commands of dbutil on real files: they change no byte and no
// name (no library start, no purge, no side files), also on a folder that
// cannot be written; a folder that is no data folder is refused; questions
// across days give the rows SQLite itself selects, in every format, with a
// date that parses back; damage and locks are told, not shown as short days.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "dbutil_runner.h"
#include "temp_dir.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixed past days, so that nothing here depends on today's date.
const char* const kDays[] = {"2026-03-01", "2026-03-02", "2026-03-03", "2026-03-04"};

// A writer on a day file in this process: connected, its log and index
// beside the file, until it goes.
class Writer {
 public:
  explicit Writer(const fs::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    Exec("PRAGMA wal_autocheckpoint=0");
    Exec("SELECT count(*) FROM Log_Table");  // opens the log and its index
  }
  ~Writer() { sqlite3_close(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Insert(const std::string& note) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO Log_Table (logTime, logType, logNote) "
                                 "VALUES (1772600000000000, 1, ?)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(insert, 1, note.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }

 private:
  void Exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  sqlite3* db_ = nullptr;
};

// A writer in a child process that inserts a row and is killed before it
// closes the file.
void KilledWriter(const fs::path& file, const std::string& note) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Writer writer(file);
    writer.Insert(note);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

class DbutilReadTest : public DbutilFixture {
 protected:
  // Each day: a row every 30 minutes from 00:10, types 1..5 in turn; every
  // seventh note carries "ALARM", every eleventh "alarm_%".
  void SetUp() override {
    for (int d = 0; d < 4; ++d) {
      std::vector<SeedRow> rows;
      for (int i = 0; i < 48; ++i) {
        std::string note = "day " + std::to_string(d + 1) + " row " + std::to_string(i);
        if (i % 7 == 0) note += " ALARM smoke";
        if (i % 11 == 0) note += " alarm_%";
        // Row i falls at 00:10 plus i half hours: i = 0 is 00:10 with type 1, i = 47 is 23:40 with
        // type 3. Row 0 is the one row of a day divisible by both 7 and 11, so it carries both
        // alarm texts. A day thus has 7 notes with "ALARM", 5 with "alarm_%", and 11 with either.
        rows.push_back({i / 2, (i % 2) * 30 + 10, 0, i % 5 + 1, note});
      }
      SeedDay(DayFile(2026, 3, d + 1), 2026, 3, d + 1, rows);
    }
  }

  // The index counts from 0 as in kDays, so Day(1) is the file of kDays[1], 2026-03-02.
  fs::path Day(int index) const { return DayFile(2026, 3, index + 1); }

  // The rows of a JSON-lines output, as SQL rows with their day.
  static std::vector<std::pair<std::string, SqlRow>> Lines(const std::string& out) {
    std::vector<std::pair<std::string, SqlRow>> rows;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const json row = json::parse(out.substr(start, end - start));
      rows.push_back({row["day"], SqlRow{row["logNo"], row["logTime"], row["logType"],
                                         row["note"].get<std::string>()}});
      EXPECT_EQ(ParseIsoTime(row["time"]), row["logTime"].get<int64_t>()) << row.dump();
      EXPECT_EQ(CursorPosition(row["cursor"]), row["day"].get<std::string>() + ":" +
                                   std::to_string(row["logNo"].get<int64_t>()));
    }
    return rows;
  }
};

TEST_F(DbutilReadTest, ReadCommandsChangeNoByteAndNoName) {
  // An archive folder: old days that a start would purge, an account, and
  // no file for today, no master key made by looking.
  const Result added = Dbutil({"user", "add", "op1", "--name", "Operator", "--level", "2",
                               "--password-stdin"},
                              "secret\n");
  ASSERT_EQ(added.code, 0) << added.err;
  SeedDay(DayFile(2020, 1, 1), 2020, 1, 1, {{8, 0, 0, 1, "long ago"}});
  for (const auto& entry : fs::directory_iterator(LogDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("20", 0) == 0 && name.find("2026-03") == std::string::npos &&
        name != "2020-01-01.mdb") {
      fs::remove(entry.path());  // the day file that the library's start made
    }
  }
  const std::vector<std::vector<std::string>> commands = {
      {"log", kDays[1]},
      {"log", "--since", kDays[0], "--grep", "alarm", "--all", "--format", "jsonl"},
      {"log", "--since", "2020-01-01", "-n", "5", "--format", "csv"},
      {"log", "follow", "--timeout", "0.2"},
      {"log", "follow", "--after", std::string(kDays[2]) + ":40", "--timeout", "0.2"},
      {"stats", "--since", kDays[0], "--by", "day"},
      {"days"},
      {"check"},
      {"user", "list"},
      {"mark", "list", "shift"},
      {"migrate", "--check"},
  };
  auto checkTree = [&](const fs::path& data, const char* where) {
    const auto before = TreeSnapshot(data);
    for (const auto& command : commands) {
      std::vector<std::string> args{"--data-dir", data.string()};
      args.insert(args.end(), command.begin(), command.end());
      const Result result = dbutil_test::Run(args);
      EXPECT_EQ(result.code, 0) << where << ": " << testing::PrintToString(command) << "\n"
                                << result.err;
      EXPECT_EQ(TreeSnapshot(data), before) << where << ": " << testing::PrintToString(command);
    }
  };
  checkTree(data_.path(), "writable folder");

  // Beside a writer's side files: a live one (this process holds day 2 open
  // with a row in its log that is not in the file yet) and a killed one (a
  // child wrote a row into day 3 and died without closing, leaving its log
  // and index to nobody). A read shows their rows and changes neither the
  // log nor the index.
  {
    Writer live(Day(1));
    live.Insert("a live writer's row");
    KilledWriter(Day(2), "a killed writer's row");
    for (const fs::path& day : {Day(1), Day(2)}) {
      ASSERT_TRUE(fs::exists(day.string() + "-wal") && fs::exists(day.string() + "-shm")) << day;
    }
    checkTree(data_.path(), "beside a live and a killed writer's side files");
    for (const auto& [day, note] : {std::pair{kDays[1], "a live writer's row"},
                                    std::pair{kDays[2], "a killed writer's row"}}) {
      const json rows = DbutilJson({"log", day, "--all"})["rows"];
      ASSERT_EQ(rows.size(), 49u) << day;
      EXPECT_EQ(rows.back()["note"], note);
    }
  }

  // A writer that closes just as a reader opens the file (its log and index
  // gone between the reader's look at them and its first read): the read
  // makes neither again and reads the file, which holds every row now.
  {
    Writer closing(Day(3));
    ASSERT_TRUE(fs::exists(Day(3).string() + "-wal"));
    auto expected = TreeSnapshot(data_.path());
    for (const char* side : {"-wal", "-shm"}) {
      expected.erase(fs::relative(Day(3).string() + side, data_.path()).string());
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    db_test::ScopedEnv sanitizer("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                     ":verify_asan_link_order=0");
    db_test::ScopedEnv preload("LD_PRELOAD", DBUTIL_SIDE_FILES_VANISH);
    db_test::ScopedEnv vanishing("DBUTIL_TEST_VANISHING", Day(3).string());
    const Result read = Dbutil({"log", kDays[3], "--all", "--format", "json"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(json::parse(read.out)["rows"].size(), 48u);
    EXPECT_EQ(TreeSnapshot(data_.path()), expected);
  }

  ReadOnlyView view(data_.path());
  if (!view.ok()) GTEST_SKIP() << "no read-only view of the data folder: " << view.why();
  checkTree(view.path(), "read-only folder");
  const Result listed = dbutil_test::Run({"--data-dir", view.path().string(), "user", "list", "--format",
                             "json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out)["rows"].size(), 1u) << listed.out;  // key file decoded
}

TEST_F(DbutilReadTest, AFolderThatIsNoDataFolderIsRefused) {
  // Two ways to be wrong: a path that does not exist, and an existing folder without a Log inside.
  // Each has its own message.
  const fs::path missing = data_.path() / "no-such-folder";
  const fs::path bare = data_.path() / "bare";
  fs::create_directory(bare);
  const std::vector<std::vector<std::string>> commands = {
      {"log"}, {"log", "--since", "-14d", "--all"}, {"log", "follow", "--timeout", "0.2"},
      {"stats"}, {"days"}, {"check"}, {"user", "list"}, {"mark", "list", "x"},
      {"migrate", "--check"}};
  for (const auto& command : commands) {
    for (const auto& [folder, message] :
         {std::pair{missing, "there is no data folder " + missing.string()},
          std::pair{bare, bare.string() + " is not a data folder of the host: it has no Log"}}) {
      std::vector<std::string> args{"--data-dir", folder.string()};
      args.insert(args.end(), command.begin(), command.end());
      const Result result = dbutil_test::Run(args);
      EXPECT_EQ(result.code, 1) << testing::PrintToString(args);
      EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    // Refusing must leave no trace: the missing folder is not created, and the bare one gets no
    // Log or database. Checked after each command, so the trace names the one that did it.
    EXPECT_FALSE(fs::exists(missing)) << testing::PrintToString(command);
    EXPECT_TRUE(fs::is_empty(bare)) << testing::PrintToString(command);
  }
}

TEST_F(DbutilReadTest, QuestionsAcrossDaysGiveTheRowsSqliteSelects) {
  const int64_t noonOf2 = LocalStampOf(2026, 3, 2, 12, 0, 0);
  const int64_t noonOf3 = LocalStampOf(2026, 3, 3, 12, 0, 0);
  // Stamps count microseconds, so one less than midnight of the 3rd is the last instant of the
  // 2nd. An --until that names only a day takes in that whole day.
  const int64_t endOf2 = LocalStampOf(2026, 3, 3, 0, 0, 0) - 1;
  struct Case {
    std::vector<std::string> args;
    std::vector<int> days;  // which day files, in order
    std::string where;      // the same question in SQL
    std::string text;       // its ?1
  };
  // The SQL restates each question independently of dbutil. An --until given to the minute runs to
  // its last microsecond, hence + 59999999. LIKE ignores ASCII case, as --grep does by default.
  // For "alarm_%" the SQL uses instr, because LIKE would read _ and % as wildcards and also match
  // "ALARM smoke", giving 11 rows a day instead of 5. The regex finds only row 42 of each day,
  // since 40, 41 and 43 carry no alarm, so that case expects 2 rows.
  const Case cases[] = {
      {{"--since", "2026-03-02 12:00", "--until", "2026-03-03 12:00"},
       {1, 2},
       "logTime >= " + std::to_string(noonOf2) + " AND logTime <= " +
           std::to_string(noonOf3 + 59999999),
       ""},
      {{"--since", kDays[1], "--grep", "ALARM"}, {1, 2, 3}, "logNote LIKE ?1", "%alarm%"},
      {{"--since", kDays[0], "--grep", "alarm_%"}, {0, 1, 2, 3}, "instr(lower(logNote), ?1)",
       "alarm_%"},
      {{"--since", kDays[0], "--grep", "ALARM", "--case-sensitive"},
       {0, 1, 2, 3},
       "instr(logNote, ?1)",
       "ALARM"},
      {{"--until", kDays[1], "--type", "event"},
       {0, 1},
       "logType = 4 AND logTime <= " + std::to_string(endOf2),
       ""},
      {{"--since", kDays[2], "--regex", "row 4[0-3] alarm"}, {2, 3}, "logNote GLOB ?1",
       "*row 4[0-3] ALARM*"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, SqlRow>> expected;
    for (int d : c.days) {
      for (const SqlRow& row : SqlRows(Day(d), c.where, c.text)) {
        expected.push_back({kDays[d], row});
      }
    }
    // Two empty lists would compare equal, so a question that selects nothing would prove nothing.
    ASSERT_FALSE(expected.empty()) << testing::PrintToString(c.args);
    std::vector<std::string> args{"log", "--all", "--format", "jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = Dbutil(args);
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(Lines(result.out), expected) << testing::PrintToString(c.args);

    // The same rows newest first, and the last three of them.
    args.push_back("--reverse");
    std::vector<std::pair<std::string, SqlRow>> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(Lines(Dbutil(args).out), reversed) << testing::PrintToString(c.args);
    args.pop_back();
    // args[0] is "log" and args[1] is "--all". With --reverse popped before, putting -n 3 in the
    // same place asks for the last three rows, still oldest first.
    args.erase(args.begin() + 1);  // --all
    args.insert(args.begin() + 1, {"-n", "3"});
    // The regex case has only 2 rows; without the min, the iterator would step back past the
    // beginning.
    const std::vector<std::pair<std::string, SqlRow>> last(
        expected.end() - std::min<size_t>(3, expected.size()), expected.end());
    EXPECT_EQ(Lines(Dbutil(args).out), last) << testing::PrintToString(c.args);
  }
}

TEST_F(DbutilReadTest, CsvAndJsonParseBackWithTheDate) {
  const auto expected = SqlRows(Day(3), "logType = 2");
  const Result csv = Dbutil({"log", kDays[3], "--type", "user", "--all", "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), expected.size() + 1) << csv.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[0], std::to_string(expected[i].no));
    EXPECT_EQ(ParseIsoTime(row[1]), expected[i].time) << row[1];
    EXPECT_EQ(row[1].substr(0, 10), kDays[3]);
    EXPECT_EQ(row[3], expected[i].note);
    EXPECT_EQ(row[4], std::to_string(expected[i].time));
    EXPECT_EQ(row[5], "2");
    EXPECT_EQ(CursorPosition(row[7]), std::string(kDays[3]) + ":" + row[0]);
  }
  const json page = DbutilJson({"log", kDays[3], "--type", "user", "--page-size", "4"});
  ASSERT_EQ(page["rows"].size(), 4u);
  EXPECT_EQ(page["pages"], (expected.size() + 3) / 4);
  EXPECT_EQ(page["problems"], json::array());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ParseIsoTime(page["rows"][i]["time"]), expected[i].time);
    EXPECT_EQ(page["rows"][i]["logType"], 2);
  }
}

TEST_F(DbutilReadTest, NotesAreEscapedInTablesAndNeutralisedInCsv) {
  const std::string hostile = "red \x1b[31mALERT\x1b[0m\nforged row\tand \\ \xc2\x9b" "2J \xff";
  SeedDay(DayFile(2026, 3, 9), 2026, 3, 9,
          {{1, 0, 0, 1, hostile}, {1, 1, 0, 1, "=HYPERLINK(\"x\")"}, {1, 2, 0, 1, "-2+3"},
           {1, 3, 0, 1, "@SUM(A1)"}, {1, 4, 0, 1, "plain - text"}});
  const Result table = Dbutil({"log", "2026-03-09"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(table.out.find("red \\x1b[31mALERT\\x1b[0m\\nforged row\\tand \\\\ \\u009b2J \\xff"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(table.out.find("\nforged row"), std::string::npos);

  const auto rows = ParseCsv(Dbutil({"log", "2026-03-09", "--format", "csv"}).out);
  ASSERT_EQ(rows.size(), 6u);
  // CSV carries the bytes, quoted; the one that is not UTF-8 as U+FFFD.
  EXPECT_EQ(rows[1][3], hostile.substr(0, hostile.size() - 1) + "\xef\xbf\xbd");
  EXPECT_EQ(rows[2][3], "'=HYPERLINK(\"x\")");
  EXPECT_EQ(rows[3][3], "'-2+3");
  EXPECT_EQ(rows[4][3], "'@SUM(A1)");
  EXPECT_EQ(rows[5][3], "plain - text");
}

TEST_F(DbutilReadTest, ADamagedDayIsToldWithItsLastIntactRow) {
  // Long notes spread the rows over many pages; the file is cut in half.
  std::vector<SeedRow> rows;
  for (int i = 0; i < 600; ++i) rows.push_back({i / 60, i % 60, 0, 1, std::string(100, 'n')});
  const fs::path day = DayFile(2026, 3, 10);
  SeedDay(day, 2026, 3, 10, rows);
  fs::resize_file(day, fs::file_size(day) / 2);

  const Result log = Dbutil({"log", "2026-03-10", "--all", "--format", "jsonl"});
  EXPECT_EQ(log.code, 1);
  const size_t shown = Lines(log.out).size();
  ASSERT_GT(shown, 0u) << log.err;
  ASSERT_LT(shown, 600u);
  EXPECT_NE(log.err.find("2026-03-10: damaged after row " + std::to_string(shown)),
            std::string::npos)
      << log.err;

  const Result check = Dbutil({"check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("2026-03-10: damaged after row " + std::to_string(shown)),
            std::string::npos)
      << check.out;
  const Result daysJson = Dbutil({"days", "--format", "json"});
  EXPECT_EQ(daysJson.code, 1);
  EXPECT_EQ(json::parse(daysJson.out)["rows"].size(), 5u);
  const Result daysTable = Dbutil({"days"});
  EXPECT_EQ(daysTable.code, 1);
  // Counted as every command counts a damaged day: the rows that can be read.
  const size_t line = daysTable.out.find("2026-03-10 ");
  ASSERT_NE(line, std::string::npos) << daysTable.out;
  EXPECT_NE(daysTable.out.substr(line, daysTable.out.find('\n', line) - line)
                .find(" " + std::to_string(shown) + " "),
            std::string::npos)
      << daysTable.out;
}

// However a day file is damaged, every command counts it alike: the rows
// that a walk from either end still reaches, with the warning and exit 1.
TEST_F(DbutilReadTest, ADamagedDayCountsAlikeInEveryCommand) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    bool rowsFromTheEnd;  // a walk backwards reads rows beyond the damage
  };
  const Case cases[] = {
      // At a page boundary: a page cut in two would still give rows, made
      // up of the zeros that SQLite reads past the end of the file.
      {"cut in half",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2 / 4096 * 4096); }, false},
      {"a page in the middle overwritten",
       [](const fs::path& f) {
         std::string bytes = db_test::ReadWholeFile(f);
         const size_t page = 4096;
         const size_t middle = bytes.size() / page / 2 * page;
         for (size_t i = middle; i < middle + page; ++i) bytes[i] = '\xA5';
         db_test::WriteWholeFile(f, bytes);
       },
       true},
  };
  const std::string day = "2026-03-10";
  const fs::path file = DayFile(2026, 3, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SeedRow> rows;
    for (int i = 0; i < 600; ++i) rows.push_back({i / 60, i % 60, 0, 1, std::string(100, 'n')});
    SeedDay(file, 2026, 3, 10, rows);
    c.spoil(file);

    const Result all = Dbutil({"log", day, "--all", "--format", "jsonl"});
    EXPECT_EQ(all.code, 1);
    EXPECT_NE(all.err.find(day + ": damaged"), std::string::npos) << all.err;
    std::vector<int64_t> shown;
    for (const auto& [d, row] : Lines(all.out)) shown.push_back(row.no);
    ASSERT_GT(shown.size(), 0u);
    ASSERT_LT(shown.size(), 600u);
    const int64_t count = static_cast<int64_t>(shown.size());
    // Rows beyond the damage are shown when a walk from the end reaches them.
    const bool gap = shown.back() - shown.front() + 1 != count;
    EXPECT_EQ(gap, c.rowsFromTheEnd) << shown.front() << ".." << shown.back();

    const Result reversed = Dbutil({"log", day, "--all", "--reverse", "--format", "jsonl"});
    std::vector<int64_t> backwards;
    for (const auto& [d, row] : Lines(reversed.out)) backwards.push_back(row.no);
    EXPECT_EQ(std::vector<int64_t>(backwards.rbegin(), backwards.rend()), shown);

    // The newest row; the damage is met (and told) only where it lies behind it.
    const Result last = Dbutil({"log", day, "-n", "1", "--format", "jsonl"});
    EXPECT_EQ(last.code, c.rowsFromTheEnd ? 0 : 1);
    const auto lastRows = Lines(last.out);
    ASSERT_EQ(lastRows.size(), 1u) << last.err;
    EXPECT_EQ(lastRows[0].second.no, shown.back());

    const Result page = Dbutil({"log", day, "--page", "2", "--page-size", "100", "--format",
                                "jsonl"});
    std::vector<int64_t> paged;
    for (const auto& [d, row] : Lines(page.out)) paged.push_back(row.no);
    EXPECT_EQ(paged, std::vector<int64_t>(shown.begin() + 100,
                                          shown.begin() + std::min<int64_t>(200, count)));

    const Result byDay = Dbutil({"stats", day, "--by", "day", "--format", "json"});
    EXPECT_EQ(byDay.code, 1);
    int64_t dayRows = -1;
    const json dayStats = json::parse(byDay.out);
    for (const auto& bucket : dayStats["buckets"]) {
      if (bucket["bucket"] == day) dayRows = bucket["rows"];
    }
    EXPECT_EQ(dayRows, count) << byDay.out;

    const Result byHour = Dbutil({"stats", day, "--by", "hour", "--format", "json"});
    EXPECT_EQ(byHour.code, 1);
    int64_t hourRows = 0;
    const json hourStats = json::parse(byHour.out);
    for (const auto& bucket : hourStats["buckets"]) {
      hourRows += bucket["rows"].get<int64_t>();
    }
    EXPECT_EQ(hourRows, count) << byHour.out;

    // check tells the file in one line.
    const Result check = Dbutil({"check"});
    EXPECT_EQ(check.code, 1);
    std::vector<std::string> told;
    std::istringstream checkLines(check.out);
    for (std::string line; std::getline(checkLines, line);) {
      if (line.find(day) != std::string::npos) told.push_back(line);
    }
    ASSERT_EQ(told.size(), 1u) << check.out;
    EXPECT_NE(told[0].find("problem: " + day + ": damaged "), std::string::npos) << told[0];

    const Result days = Dbutil({"days", "--format", "json"});
    EXPECT_EQ(days.code, 1);
    const json dayFiles = json::parse(days.out);
    for (const auto& row : dayFiles["rows"]) {
      if (row["day"] == day) {
        EXPECT_EQ(row["rows"], count) << row.dump();
      }
    }
  }
}

TEST_F(DbutilReadTest, ALockedDatabaseIsToldApartFromADamagedOne) {
  // A writer in rollback-journal mode holding its exclusive lock.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(Day(1).c_str(), &writer), SQLITE_OK);
  // The journal mode has to change before BEGIN, as SQLite cannot leave WAL inside a transaction.
  // In WAL mode an exclusive transaction would still let readers in; in DELETE mode it shuts them
  // out.
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; "
                                 "INSERT INTO Log_Table (logTime, logType, logNote) "
                                 "VALUES (1, 1, 'held')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // log, days and check tell it in the same words.
  const std::string told =
      std::string(kDays[1]) + ": locked by another process, retry (" + Day(1).string() + ")";
  const Result log = Dbutil({"log", kDays[1]});
  EXPECT_EQ(log.code, 1);
  EXPECT_NE(log.err.find(told), std::string::npos) << log.err;
  EXPECT_EQ(log.err.find("damaged"), std::string::npos) << log.err;
  const Result days = Dbutil({"days"});
  EXPECT_EQ(days.code, 1);
  EXPECT_NE(days.err.find(told), std::string::npos) << days.err;

  const Result check = Dbutil({"check"});
  EXPECT_EQ(check.code, 0) << check.out;  // only locked: no problem
  EXPECT_NE(check.out.find("locked: " + told), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("0 problems (1 locked, not looked into: retry)"), std::string::npos)
      << check.out;
  // Undoes the held row and frees the lock. The same log command then succeeds, so the refusal
  // came from the lock alone.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(Dbutil({"log", kDays[1]}).code, 0);
}

TEST_F(DbutilReadTest, AStormStandsOutInTheHourlyStats) {
  // 20 rows in every hour of the day, and 400 alarms between 03:10 and 03:25.
  std::vector<SeedRow> rows;
  for (int hour = 0; hour < 24; ++hour) {
    for (int i = 0; i < 20; ++i) rows.push_back({hour, i * 3, 0, 1, "heartbeat"});
  }
  // The minute runs from 10 to 10 + 399 * 15 / 400 = 24 in integer division, so all 400 rows fall
  // in the hour from 03:00. With that hour's 20 heartbeats they make the 420 looked for below.
  for (int i = 0; i < 400; ++i) rows.push_back({3, 10 + i * 15 / 400, i % 60, 4, "ALARM zone 7"});
  SeedDay(DayFile(2026, 3, 11), 2026, 3, 11, rows);

  const Result stats = Dbutil({"stats", "2026-03-11", "--by", "hour"});
  ASSERT_EQ(stats.code, 0) << stats.err;
  size_t stormBar = 0;
  size_t otherBars = 0;
  int lines = 0;
  for (size_t start = 0, end; (end = stats.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = stats.out.substr(start, end - start);
    // Keeps only bucket lines, which begin like "03:00" with a colon as third character; headings
    // and totals are passed over.
    if (line.size() < 5 || line[2] != ':' || line.rfind("Hour", 0) == 0) continue;
    ++lines;
    const size_t bar = std::count(line.begin(), line.end(), '#');
    if (line.rfind("03:00", 0) == 0) {
      stormBar = bar;
      EXPECT_NE(line.find("420"), std::string::npos) << line;
      EXPECT_NE(line.find("<< far above the rest"), std::string::npos) << line;
    } else {
      otherBars = std::max(otherBars, bar);
      EXPECT_EQ(line.find("<<"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(lines, 24) << stats.out;
  // The storm hour has 420 rows against 20, a factor of 21. Asking for 10 leaves room for bars
  // rounded to whole characters.
  EXPECT_GE(stormBar, 10 * otherBars) << stats.out;

  // The filter applies before counting: "alarm" matches the 400 notes in capitals and drops the
  // heartbeats, so one bucket is left and the total is 400, not 880.
  const json byType = DbutilJson({"stats", "2026-03-11", "--by", "type", "--grep", "alarm"});
  ASSERT_EQ(byType["buckets"].size(), 1u) << byType.dump();
  EXPECT_EQ(byType["buckets"][0]["bucket"], "event");
  EXPECT_EQ(byType["buckets"][0]["rows"], 400);
  EXPECT_EQ(byType["total"], 400);
}

// A day file may hold rows whose stamps lie on other dates (an item the host
// stamped itself goes into the day it was written): the hourly stats list
// them too, however far away, and count every row.
TEST_F(DbutilReadTest, HourlyStatsCountRowsStampedFarFromTheirDay) {
  const std::filesystem::path file = DayFile(2026, 3, 11);
  SeedDay(file, 2026, 3, 11, {{9, 0, 0, 1, "morning"}, {9, 30, 0, 1, "later"}});
  for (const int64_t stamp : {int64_t{0}, INT64_MIN, INT64_MAX, INT64_MAX - 1}) {
    AppendRows(file, stamp, {"stamped " + std::to_string(stamp)});
  }
  const json stats = DbutilJson({"stats", "2026-03-11", "--by", "hour"});
  uint64_t counted = 0;
  for (const json& bucket : stats["buckets"]) counted += bucket["rows"].get<uint64_t>();
  EXPECT_EQ(stats["total"], 6) << stats.dump();
  EXPECT_EQ(counted, 6u) << stats.dump();
}

}  // namespace
}  // namespace dbutil_test
