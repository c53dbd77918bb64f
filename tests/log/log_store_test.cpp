// The event log end to end through the exports: notes and types of every
// entry point, day files chosen by each item's local date, the full ring,
// a writer that holds its item while a day file is unavailable, and the
// writes that Exit still makes.
//
// The host's clock is the controllable one of fake_host.h, so items can be
// placed just before and after local midnight.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace {

struct Row {
  int64_t no;
  int64_t time;
  int type;
  std::string note;
};

std::vector<Row> ReadRows(const fs::path& file) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT logNo, logTime, logType, logNote FROM Log_Table ORDER BY logNo",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* note = sqlite3_column_text(st, 3);
      rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                      sqlite3_column_int(st, 2), note ? reinterpret_cast<const char*>(note) : ""});
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string DayName(int y, int m, int d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d.mdb", y, m, d);
  return buf;
}

int CountLines(const std::string& needle) {
  int n = 0;
  for (const auto& line : fh::TraceLines()) n += line.find(needle) != std::string::npos;
  return n;
}

// A data directory seeded from the templates, and a default directory of
// the test's own so that templates can be taken away.
class LogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_test::SeedDataDir(data_.path());
    fs::copy(db_test::DefaultDir(), defaults_.path(), fs::copy_options::recursive);
    fh::SetDataDir(data_.str());
    fh::SetDefaultDir(defaults_.str());
    fh::ClearTrace();
    // Noon on 10 May 2024, local time.
    fh::Freeze(fh::StampOfLocal(2024, 5, 10, 12));
  }
  void TearDown() override {
    _db_utils_Exit();
    fh::Unfreeze();
    fh::SetDataDir("");
    fh::SetDefaultDir("");
  }
  fs::path Day(int y, int m, int d) const { return data_.path() / "Log" / DayName(y, m, d); }
  void RemoveTemplates() {
    fs::remove(data_.path() / "Log" / "log.mdb");
    fs::remove(defaults_.path() / "Log" / "log.mdb");
  }
  void RestoreTemplate() {
    fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", defaults_.path() / "Log" / "log.mdb");
  }

  db_test::TempDir data_;
  db_test::TempDir defaults_;
  db_test::ScopedEnv key_{"DB_UTILS_MASTER_KEY_FILE", data_.str() + "/master.key"};
};

TEST_F(LogStoreTest, EveryEntryPointWritesItsTypeAndNote) {
  ASSERT_EQ(_db_utils_Init(), 1);
  const std::string long127(127, 'n');
  const std::string long200(200, 'm');
  DB_LOG_ITEM host{};
  host.logTime = fh::StampOfLocal(2024, 5, 10, 12, 30);
  host.logType = 42;
  std::snprintf(host.logNote, sizeof host.logNote, "host's own item");

  struct Case {
    int result;
    int type;
    std::string note;
  } cases[] = {
      {_db_log_System("boot"), 1, "boot"},
      {_db_log_User("op1", "login"), 2, "ID:op1 - login"},
      {_db_log_Network("10.0.0.7", "link up"), 3, "10.0.0.7 - link up"},
      {_db_log_Event(0, "door"), 4, "Channel 1 - door"},
      {_db_log_Event(4, "door"), 4, "Channel 5 - door"},
      {_db_log_Event(9, "door"), 4, "Channel10 - door"},
      {_db_log_Direct(7, "direct"), 7, "direct"},
      {_db_log_System(long127.c_str()), 1, long127},
      {_db_log_System(long200.c_str()), 1, long200.substr(0, 127)},
      {_db_log_System("it's a 'quote'; DROP TABLE Log_Table; --"), 1,
       "it's a 'quote'; DROP TABLE Log_Table; --"},
      {_db_log_System("100% _done_"), 1, "100% _done_"},
      {_db_log_Insert(&host), 42, "host's own item"},
  };
  _db_utils_Exit();  // writes everything still queued

  std::vector<Row> rows = ReadRows(Day(2024, 5, 10));
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(cases[i].result, 1) << i;
    EXPECT_EQ(rows[i].type, cases[i].type) << i;
    EXPECT_EQ(rows[i].note, cases[i].note) << i;
    if (i > 0) {
      EXPECT_GT(rows[i].no, rows[i - 1].no);
    }
  }
  EXPECT_EQ(rows.back().time, host.logTime);
}

TEST_F(LogStoreTest, NullTextsAreRefused) {
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_log_System(nullptr), 0);
  EXPECT_EQ(_db_log_User(nullptr, "x"), 0);
  EXPECT_EQ(_db_log_Network("x", nullptr), 0);
  EXPECT_EQ(_db_log_Event(1, nullptr), 0);
  EXPECT_EQ(_db_log_Direct(1, nullptr), 0);
  EXPECT_EQ(_db_log_SystemForced(nullptr), 0);
}

TEST_F(LogStoreTest, ItemsAroundMidnightLandInTheFilesOfTheirOwnDates) {
  // A file of the same date a year before the new day goes when that day's
  // file is created.
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", Day(2023, 5, 11));
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb",
                data_.path() / "Log" / (DayName(2023, 5, 11) + "-wal"));
  fh::Freeze(fh::StampOfLocal(2024, 5, 10, 23, 59, 59));
  ASSERT_EQ(_db_utils_Init(), 1);
  _db_log_System("before midnight");
  fh::Freeze(fh::StampOfLocal(2024, 5, 11, 0, 0, 0) + 1);
  _db_log_System("after midnight");
  _db_utils_Exit();

  std::vector<Row> before = ReadRows(Day(2024, 5, 10));
  std::vector<Row> after = ReadRows(Day(2024, 5, 11));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(before[0].note, "before midnight");
  EXPECT_EQ(after[0].note, "after midnight");
  EXPECT_FALSE(fs::exists(Day(2023, 5, 11)));
  EXPECT_FALSE(fs::exists(data_.path() / "Log" / (DayName(2023, 5, 11) + "-wal")));
}

TEST_F(LogStoreTest, EarlierDayItemIsAppendedToItsExistingFile) {
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_LOG_ITEM old{};
  old.logTime = fh::StampOfLocal(2024, 5, 9, 8);
  old.logType = 1;
  std::snprintf(old.logNote, sizeof old.logNote, "yesterday, first");
  _db_log_Insert(&old);
  _db_utils_Exit();  // yesterday's file now exists with one row

  ASSERT_EQ(_db_utils_Init(), 1);
  std::snprintf(old.logNote, sizeof old.logNote, "yesterday, second");
  _db_log_Insert(&old);
  _db_log_System("today again");
  _db_utils_Exit();

  std::vector<Row> yesterday = ReadRows(Day(2024, 5, 9));
  ASSERT_EQ(yesterday.size(), 2u);
  EXPECT_EQ(yesterday[0].note, "yesterday, first");
  EXPECT_EQ(yesterday[1].note, "yesterday, second");
  std::vector<Row> today = ReadRows(Day(2024, 5, 10));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].note, "today again");
}

// With no template for the item's day, the writer holds the item instead of
// ending; the ring fills behind it and drops the surplus, one trace line
// each; once the template is back every held and queued item is written.
TEST_F(LogStoreTest, WriterHoldsItsItemWhileTheDayFileIsUnavailable) {
  ASSERT_EQ(_db_utils_Init(), 1);
  RemoveTemplates();
  const int capacity = 14385;
  const int surplus = 25;
  DB_LOG_ITEM item{};
  item.logTime = fh::StampOfLocal(2024, 5, 12, 9);
  item.logType = 3;
  int accepted = 0;
  for (int i = 0; i < capacity + surplus; ++i) {
    std::snprintf(item.logNote, sizeof item.logNote, "held %d", i);
    accepted += _db_log_Insert(&item);
  }
  EXPECT_EQ(accepted, capacity + surplus);  // dropped items still answer 1
  EXPECT_EQ(CountLines("InsBuffer Full"), surplus);
  EXPECT_FALSE(fs::exists(Day(2024, 5, 12)));
  // The writer may not even have taken the first item yet: wait until it
  // has met the missing file before the template comes back.
  for (int i = 0; i < 600 && CountLines("unavailable") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(CountLines("unavailable"), 1);

  RestoreTemplate();
  // The writer retries at most a second apart; give it time to write
  // everything before Exit starts its bounded drain (a loaded machine is slow).
  for (int i = 0; i < 600 && ReadRows(Day(2024, 5, 12)).size() < capacity; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  _db_utils_Exit();
  std::vector<Row> rows = ReadRows(Day(2024, 5, 12));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(capacity));
  EXPECT_EQ(rows.front().note, "held 0");
  EXPECT_EQ(rows.back().note, "held " + std::to_string(capacity - 1));
  EXPECT_EQ(CountLines("unavailable"), 1);  // one line for the whole episode
  EXPECT_EQ(CountLines("DBInsert Fail"), 0);
}

TEST_F(LogStoreTest, ExitWritesWhatIsQueued) {
  ASSERT_EQ(_db_utils_Init(), 1);
  for (int i = 0; i < 3000; ++i) _db_log_Direct(9, "last words");
  _db_utils_Exit();
  EXPECT_EQ(ReadRows(Day(2024, 5, 10)).size(), 3000u);
  EXPECT_EQ(CountLines("discarded"), 0);
}

// The last item before Exit races the writer's wake-up: it must still land.
TEST_F(LogStoreTest, TheItemLoggedRightBeforeExitIsWritten) {
  const int rounds = 60;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(_db_utils_Init(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));  // let the writer wait
    _db_log_Direct(8, ("last " + std::to_string(i)).c_str());
    _db_utils_Exit();
  }
  std::vector<Row> rows = ReadRows(Day(2024, 5, 10));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) EXPECT_EQ(rows[i].note, "last " + std::to_string(i));
}

TEST_F(LogStoreTest, ExitGivesUpOnAnUnavailableDayAfterItsDrainLimit) {
  ASSERT_EQ(_db_utils_Init(), 1);
  RemoveTemplates();
  DB_LOG_ITEM item{};
  item.logTime = fh::StampOfLocal(2024, 5, 13, 9);
  for (int i = 0; i < 10; ++i) _db_log_Insert(&item);
  _db_utils_Exit();  // returns once the drain limit has run out
  EXPECT_EQ(CountLines("10 queued log items discarded"), 1);
}

TEST_F(LogStoreTest, ForcedWriteNeedsNoStoreButTodaysFile) {
  // Without today's file nothing is written and nothing created.
  EXPECT_EQ(_db_log_SystemForced("too early"), 0);
  EXPECT_FALSE(fs::exists(Day(2024, 5, 10)));

  ASSERT_EQ(_db_utils_Init(), 1);  // creates today's file
  EXPECT_EQ(_db_log_SystemForced("while running"), 1);
  _db_utils_Exit();
  EXPECT_EQ(_db_log_SystemForced("after exit"), 1);

  std::vector<Row> rows = ReadRows(Day(2024, 5, 10));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].note, "while running");
  EXPECT_EQ(rows[1].note, "after exit");
}

TEST_F(LogStoreTest, InitFailsWithoutAnyTemplateAndSucceedsOnceOneIsBack) {
  RemoveTemplates();
  EXPECT_EQ(_db_utils_Init(), 0);
  EXPECT_EQ(_db_log_System("nobody listens"), 0);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  EXPECT_FALSE(fs::exists(Day(2024, 5, 10)));

  RestoreTemplate();
  EXPECT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_log_System("listening"), 1);
  _db_utils_Exit();
  EXPECT_EQ(ReadRows(Day(2024, 5, 10)).size(), 1u);
}

TEST_F(LogStoreTest, StartPurgesPastMonthsOfLastYear) {
  fs::path log = data_.path() / "Log";
  for (const char* name : {"2023-05-31.mdb", "2023-06-01.mdb", "2022-12-31.mdb"}) {
    fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", log / name);
  }
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_FALSE(fs::exists(log / "2023-05-31.mdb"));
  EXPECT_FALSE(fs::exists(log / "2022-12-31.mdb"));
  EXPECT_TRUE(fs::exists(log / "2023-06-01.mdb"));
  EXPECT_TRUE(fs::exists(log / "log.mdb"));
}

// Many producers at once: every item arrives, each thread's in order.
TEST_F(LogStoreTest, ConcurrentProducersLoseNothingAndKeepTheirOrder) {
  fh::Unfreeze();
  ASSERT_EQ(_db_utils_Init(), 1);
  const int threads = 8, perThread = 1000;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t] {
      char note[32];
      for (int i = 0; i < perThread; ++i) {
        std::snprintf(note, sizeof note, "%d %d", t, i);
        _db_log_Direct(t + 1, note);
      }
    });
  }
  for (auto& th : pool) th.join();
  _db_utils_Exit();

  // Today by the system clock: whichever day files the run touched.
  std::vector<int> next(threads, 0);
  std::size_t total = 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data_.path() / "Log")) {
    if (e.path().filename() != "log.mdb" && e.path().extension() == ".mdb") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    for (const Row& r : ReadRows(f)) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(r.note.c_str(), "%d %d", &t, &i), 2);
      ASSERT_EQ(r.type, t + 1);
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(threads * perThread));
}

}  // namespace
