// dbutil log follow as a stream that others read: rows that land late in an
// earlier day's file, a pipe reader that stops it with SIGTERM or goes away,
// and cursors that cannot be misread (another copy of the data, a restored
// file, a future day, a number past the end), kept in a cursor file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

using nlohmann::json;

class DbutilFollowTest : public DbutilFixture {
 protected:
  void SetUp() override {
    LocalToday(year_, month_, day_);
    std::vector<SeedRow> rows;
    for (int i = 0; i < 25; ++i) rows.push_back({8, i, 0, 1, "today " + std::to_string(i + 1)});
    SeedDay(Today(), year_, month_, day_, rows);
  }
  std::filesystem::path Today() const { return DayFile(year_, month_, day_); }
  std::string Day() const { return DayText(year_, month_, day_); }
  // The cursor that `log` shows for a row of today.
  std::string CursorOfToday(int logNo) {
    const json page = DbutilJson({"log", Day(), "--no", std::to_string(logNo)});
    return page["rows"].at(0)["cursor"];
  }

  int year_ = 0, month_ = 0, day_ = 0;
};

// The writer puts an item into the file of its own date: a batch held over
// midnight lands in yesterday's file after today's rows. A follower that
// resumes behind a cursor of today still gets them.
TEST_F(DbutilFollowTest, RowsLandingLateInAnEarlierDayAreDelivered) {
  std::vector<SeedRow> older;
  for (int i = 0; i < 6; ++i) older.push_back({23, 50 + i, 0, 1, "older " + std::to_string(i)});
  SeedDay(DayFile(2026, 3, 1), 2026, 3, 1, older);

  Background follow(WithDataDir({"log", "follow", "--after", CursorOfToday(25), "--exit-after",
                                 "3", "--timeout", "30", "--format", "jsonl"}));
  // Until the follower has taken its start, a row appended counts as there
  // before it: go on appending until it has seen three.
  for (int attempt = 0; attempt < 100 && !follow.Ended(); ++attempt) {
    AppendRows(DayFile(2026, 3, 1), LocalStampOf(2026, 3, 1, 23, 59, 59), {"late in march"});
    usleep(100 * 1000);
  }
  const Result result = follow.Wait();
  ASSERT_EQ(result.code, 0) << result.err;
  const std::vector<json> rows = JsonLines(result.out);
  ASSERT_EQ(rows.size(), 3u) << result.out;
  for (const json& row : rows) {
    EXPECT_EQ(row["day"], "2026-03-01") << row.dump();
    EXPECT_EQ(row["note"], "late in march");
    EXPECT_GT(row["logNo"].get<int64_t>(), 6);  // the rows that were there stay behind
  }
}

// A dbutil with its stdout on a pipe that this process reads.
struct PipedDbutil {
  pid_t pid = -1;
  int out = -1;
};

PipedDbutil SpawnPiped(const std::vector<std::string>& args) {
  std::vector<std::string> text{DbutilPath().string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  PipedDbutil child;
  if (posix_spawn(&child.pid, text[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGTERM while the follower is blocked writing into a full pipe, at a
// different moment each time: the reader gets whole lines, and the exit
// code says it stopped as asked.
TEST_F(DbutilFollowTest, APipeReaderThatSendsSigtermAlwaysGetsWholeLines) {
  std::vector<SeedRow> many;
  for (int i = 0; i < 20000; ++i) {
    many.push_back({9, i / 1000 % 60, i % 60, 3, "a note long enough to fill a pipe quickly " +
                                                  std::to_string(i)});
  }
  SeedDay(DayFile(2026, 3, 2), 2026, 3, 2, many);
  std::mt19937 random(20);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    PipedDbutil child = SpawnPiped(
        WithDataDir({"log", "follow", "--after", "2026-03-02:0", "--format", "jsonl"}));
    ASSERT_GT(child.pid, 0);
    // A reader that takes its lines slowly, so that the follower waits in a
    // write most of the time: the signal comes at a random point of it.
    std::string text;
    const size_t before = 8192 + random() % 100000;
    char buffer[1024];
    while (text.size() < before) {
      const ssize_t got = read(child.out, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      usleep(200);
    }
    kill(child.pid, SIGTERM);
    usleep(20 * 1000);  // the signal meets the follower in a write to the full pipe
    text += ReadAll(child.out);
    close(child.out);
    const int code = WaitExit(child.pid);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - std::min<size_t>(200, text.size()));
    const std::vector<json> rows = JsonLines(text);  // every line parses
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()["logNo"].get<int64_t>(), static_cast<int64_t>(rows.size()));
  }
}

// A reader that goes away ends the follower as a stop would: exit 0, no
// complaint about the write.
TEST_F(DbutilFollowTest, AReaderThatClosesThePipeEndsItQuietly) {
  PipedDbutil child = SpawnPiped(WithDataDir(
      {"log", "follow", "--after", Day() + ":0", "--timeout", "30", "--format", "jsonl"}));
  ASSERT_GT(child.pid, 0);
  char buffer[64];
  ASSERT_GT(read(child.out, buffer, sizeof buffer), 0);
  close(child.out);
  // Rows keep landing, so the follower writes again and meets the closed pipe.
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    AppendRows(Today(), LocalStampOf(year_, month_, day_, 9, 0, 0), {"more"});
    usleep(20 * 1000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A cursor is taken only where it means a row of this log.
TEST_F(DbutilFollowTest, CursorsThatCannotMeanARowHereAreRefused) {
  // Another host's data folder: the same day, its own rows.
  db_test::TempDir other;
  std::filesystem::copy(data_.path(), other.path(), std::filesystem::copy_options::recursive);
  std::vector<SeedRow> rows;
  for (int i = 0; i < 25; ++i) rows.push_back({8, i, 0, 1, "other host " + std::to_string(i)});
  SeedDay(other.path() / "Log" / DayFile(year_, month_, day_).filename(), year_, month_, day_,
          rows);
  const Result otherLog = dbutil_test::Run(
      {"--data-dir", other.path().string(), "log", Day(), "--no", "5", "--format", "json"});
  ASSERT_EQ(otherLog.code, 0) << otherLog.err;
  const json otherRow = json::parse(otherLog.out)["rows"].at(0);

  const std::string good = CursorOfToday(20);
  const std::string future = DayText(year_ + 1, 3, 1) + ":5";
  const struct {
    std::string cursor;
    std::string message;  // empty: taken
  } cases[] = {
      {good, ""},
      {CursorPosition(good), ""},  // typed by hand without its check
      {Day() + ":0", ""},
      {future, "a day after today"},
      {Day() + ":26", "past the last row of " + Day() + " (row 25)"},
      {otherRow["cursor"], "is of another copy of the data"},
      {"2026-01-01:3", "whose day file is not here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    const Result result = Dbutil({"log", "follow", "--after", c.cursor, "--timeout", "0.2",
                                  "--format", "jsonl"});
    if (c.message.empty()) {
      EXPECT_EQ(result.code, 0) << result.err;
    } else {
      EXPECT_EQ(result.code, 1);
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
      EXPECT_TRUE(result.out.empty()) << result.out;  // nothing replayed
    }
  }
}

// A day file restored from an older copy numbers its rows lower: a cursor
// taken before is past its end, and once the host has written on, its
// number names another row. Neither is replayed nor skipped.
TEST_F(DbutilFollowTest, ACursorOfTheFileBeforeARestoreIsRefused) {
  const std::string cursor = CursorOfToday(25);
  std::vector<SeedRow> restored;
  for (int i = 0; i < 10; ++i) restored.push_back({8, i, 0, 1, "today " + std::to_string(i + 1)});
  SeedDay(Today(), year_, month_, day_, restored);
  Result result = Dbutil({"log", "follow", "--after", cursor, "--timeout", "0.2"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("past the last row"), std::string::npos) << result.err;

  std::vector<std::string> newer;
  for (int i = 0; i < 20; ++i) newer.push_back("written after the restore " + std::to_string(i));
  AppendRows(Today(), LocalStampOf(year_, month_, day_, 10, 0, 0), newer);
  result = Dbutil({"log", "follow", "--after", cursor, "--timeout", "0.2"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("another copy of the data: row 25 of " + Day()), std::string::npos)
      << result.err;
}

// --cursor-file: read at the start, written with the last row written out;
// a run that follows goes on behind it, and a file holding no cursor is
// named.
TEST_F(DbutilFollowTest, ACursorFileResumesWhereTheLastRunStopped) {
  const std::string file = (data_.path() / "follow.cursor").string();
  std::vector<std::string> seen;
  for (int run = 0; run < 3; ++run) {
    const Result result =
        Dbutil({"log", "follow", "--cursor-file", file, "-n", "0", "--exit-after", "4",
                "--timeout", run == 0 ? "0.3" : "30", "--format", "jsonl"});
    if (run == 0) {
      // No file yet: the start is now, so nothing is shown until rows land.
      EXPECT_EQ(result.code, 1) << result.err;
      AppendRows(Today(), LocalStampOf(year_, month_, day_, 9, 0, 0),
                 {"n1", "n2", "n3", "n4", "n5", "n6"});
      // The first run wrote no cursor, so start the file at today's row 25.
      std::ofstream(file) << CursorOfToday(25) << "\n";
      continue;
    }
    ASSERT_EQ(result.code, 0) << result.err;
    for (const json& row : JsonLines(result.out)) seen.push_back(row["note"]);
    const std::string stored = db_test::ReadWholeFile(file);
    EXPECT_EQ(stored, JsonLines(result.out).back()["cursor"].get<std::string>() + "\n");
    if (run == 1) {
      AppendRows(Today(), LocalStampOf(year_, month_, day_, 9, 0, 0), {"n7", "n8"});
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));

  std::ofstream(file) << "not a cursor\n";
  const Result garbage = Dbutil({"log", "follow", "--cursor-file", file, "--timeout", "0.2"});
  EXPECT_EQ(garbage.code, 2);
  EXPECT_NE(garbage.err.find("the cursor file " + file + " holds \"not a cursor\""),
            std::string::npos)
      << garbage.err;
}

}  // namespace
}  // namespace dbutil_test
