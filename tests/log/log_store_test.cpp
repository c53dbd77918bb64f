// The event log end to end through the exports: notes and types of every
// entry point, day files chosen by each item's local date, the full ring,
// a writer that holds its item while a day file is unavailable, and the
// writes that Exit still makes.
//
// The host's clock is the controllable one of fake_host.h, so items can be
// placed just before and after local midnight.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "fake_host.h"
#include "log_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace {

using Row = db_test::LogRow;
using db_test::CountTraceLines;
using db_test::DayFileName;
using db_test::ReadLogRows;

class LogStoreTest : public db_test::LogDirsTest {};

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

  std::vector<Row> rows = ReadLogRows(Day(2024, 5, 10));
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

TEST_F(LogStoreTest, ItemsAroundMidnightLandInTheFilesOfTheirOwnDates) {
  // A file of the same date a year before the new day goes when that day's
  // file is created.
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", Day(2023, 5, 11));
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb",
                data_.path() / "Log" / (DayFileName(2023, 5, 11) + "-wal"));
  fh::Freeze(fh::StampOfLocal(2024, 5, 10, 23, 59, 59));
  ASSERT_EQ(_db_utils_Init(), 1);
  _db_log_System("before midnight");
  fh::Freeze(fh::StampOfLocal(2024, 5, 11, 0, 0, 0) + 1);
  _db_log_System("after midnight");
  _db_utils_Exit();

  std::vector<Row> before = ReadLogRows(Day(2024, 5, 10));
  std::vector<Row> after = ReadLogRows(Day(2024, 5, 11));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(before[0].note, "before midnight");
  EXPECT_EQ(after[0].note, "after midnight");
  EXPECT_FALSE(fs::exists(Day(2023, 5, 11)));
  EXPECT_FALSE(fs::exists(data_.path() / "Log" / (DayFileName(2023, 5, 11) + "-wal")));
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

  std::vector<Row> yesterday = ReadLogRows(Day(2024, 5, 9));
  ASSERT_EQ(yesterday.size(), 2u);
  EXPECT_EQ(yesterday[0].note, "yesterday, first");
  EXPECT_EQ(yesterday[1].note, "yesterday, second");
  std::vector<Row> today = ReadLogRows(Day(2024, 5, 10));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].note, "today again");
}

// With no template for the item's day, the writer holds the item instead of
// ending; the ring fills behind it and drops the surplus, one trace line
// each; once the template is back every held and queued item is written.
// The writer's batch may hold up to its bound (1,000 items) taken out of the
// ring before the hold began, so the ring keeps between its capacity and
// that much more.
TEST_F(LogStoreTest, WriterHoldsItsItemWhileTheDayFileIsUnavailable) {
  ASSERT_EQ(_db_utils_Init(), 1);
  RemoveTemplates();
  const int capacity = 14385;
  const int batchBound = 1000;
  const int sent = capacity + batchBound + 25;
  DB_LOG_ITEM item{};
  item.logTime = fh::StampOfLocal(2024, 5, 12, 9);
  item.logType = 3;
  int accepted = 0;
  for (int i = 0; i < sent; ++i) {
    std::snprintf(item.logNote, sizeof item.logNote, "held %d", i);
    accepted += _db_log_Insert(&item);
  }
  EXPECT_EQ(accepted, sent);  // dropped items still answer 1
  const int dropped = CountTraceLines("InsBuffer Full");
  const int kept = sent - dropped;
  EXPECT_GE(kept, capacity);
  EXPECT_LE(kept, capacity + batchBound);
  EXPECT_FALSE(fs::exists(Day(2024, 5, 12)));
  // The writer may not even have taken the first item yet: wait until it
  // has met the missing file before the template comes back.
  for (int i = 0; i < 600 && CountTraceLines("unavailable") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(CountTraceLines("unavailable"), 1);

  RestoreTemplate();
  // The writer retries at most a second apart; give it time to write
  // everything before Exit starts its bounded drain (a loaded machine is slow).
  for (int i = 0; i < 600 && ReadLogRows(Day(2024, 5, 12)).size() < static_cast<std::size_t>(kept); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  _db_utils_Exit();
  std::vector<Row> rows = ReadLogRows(Day(2024, 5, 12));
  // Every item kept, in order. Which ones were dropped depends on when the
  // writer emptied cells into its batch, so it is not always the last ones.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kept));
  EXPECT_EQ(rows.front().note, "held 0");
  int previous = -1;
  for (const Row& r : rows) {
    int n = -1;
    ASSERT_EQ(std::sscanf(r.note.c_str(), "held %d", &n), 1) << r.note;
    EXPECT_GT(n, previous);
    previous = n;
  }
  EXPECT_EQ(CountTraceLines("unavailable"), 1);  // one line for the whole episode
  EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
}

TEST_F(LogStoreTest, ExitWritesWhatIsQueued) {
  ASSERT_EQ(_db_utils_Init(), 1);
  for (int i = 0; i < 3000; ++i) _db_log_Direct(9, "last words");
  _db_utils_Exit();
  EXPECT_EQ(ReadLogRows(Day(2024, 5, 10)).size(), 3000u);
  EXPECT_EQ(CountTraceLines("discarded"), 0);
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
  std::vector<Row> rows = ReadLogRows(Day(2024, 5, 10));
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
  EXPECT_EQ(CountTraceLines("10 queued log items discarded"), 1);
}

TEST_F(LogStoreTest, ForcedWriteNeedsNoStoreButTodaysFile) {
  // Without today's file nothing is written and nothing created.
  EXPECT_EQ(_db_log_SystemForced("too early"), 0);
  EXPECT_FALSE(fs::exists(Day(2024, 5, 10)));

  ASSERT_EQ(_db_utils_Init(), 1);  // creates today's file
  EXPECT_EQ(_db_log_SystemForced("while running"), 1);
  _db_utils_Exit();
  EXPECT_EQ(_db_log_SystemForced("after exit"), 1);

  std::vector<Row> rows = ReadLogRows(Day(2024, 5, 10));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].note, "while running");
  EXPECT_EQ(rows[1].note, "after exit");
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
    for (const Row& r : ReadLogRows(f)) {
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
