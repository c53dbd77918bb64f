// The writer's transactions and what it does when one cannot be made, through
// the exports: where the batches end (seen as the commit frames of each day
// file's write-ahead log), a refused row in the middle of a batch, a failed
// transaction held and written once, items whose stamp has no calendar date,
// and a day file removed or replaced while the writer holds it.
//
// To queue a batch behind a writer at a known point, the writer is first made
// to hold an item: its day file is missing and there is no template. Once the
// template is back, the held item is written alone, and everything queued
// behind it is taken in the writer's next batches.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "driver_setting.h"
#include "fake_host.h"
#include "log_fixture.h"
#include "temp_dir.h"
#include "wal_sync_fault.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace {

using db_test::CommitCounter;
using db_test::CountTraceLines;
using db_test::ReadLogRows;
using Clock = std::chrono::steady_clock;

constexpr int kBatchBound = 1000;  // the writer's stated bound

struct Date {
  int year, month, day;
};

class LogWriterTest : public db_test::LogDirsTest {
 protected:
  fs::path File(const Date& d) const { return LogDirsTest::Day(d.year, d.month, d.day); }

  static void Insert(const Date& d, const std::string& note, int64_t stamp = 0, int type = 5) {
    DB_LOG_ITEM item{};
    item.logTime = stamp != 0 ? stamp : fh::StampOfLocal(d.year, d.month, d.day, 9);
    item.logType = type;
    std::snprintf(item.logNote, sizeof item.logNote, "%s", note.c_str());
    ASSERT_EQ(_db_log_Insert(&item), 1);
  }

  // A day file from the template, with SQL of the test's run on it.
  void PutDayFile(const Date& d, const std::string& sql = "") {
    fs::copy_file(Template(), File(d));
    if (sql.empty()) return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File(d).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Makes the writer hold an item of `held`, whose file is missing and
  // cannot be made; returns once the writer has traced the hold.
  void HoldWriter(const Date& held) {
    RemoveTemplates();
    const int before = CountTraceLines("unavailable");
    Insert(held, "held");
    ASSERT_TRUE(Eventually([&] { return CountTraceLines("unavailable") > before; })) << "the writer never held";
  }

  static std::string IntegrityOf(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
  }

  static std::vector<std::string> Notes(const fs::path& file) {
    std::vector<std::string> notes;
    for (const db_test::LogRow& r : ReadLogRows(file)) notes.push_back(r.note);
    return notes;
  }

  // Polls a condition for up to a minute (a loaded machine is slow; the
  // writer retries at most a second apart).
  template <class Condition>
  static bool Eventually(Condition condition) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  bool RowsArrive(const fs::path& file, std::size_t rows) {
    return Eventually([&] { return ReadLogRows(file).size() >= rows; });
  }
};

TEST_F(LogWriterTest, ALoneItemIsCommittedAtOnceAndAlone) {
  ASSERT_EQ(_db_utils_Init(), 1);
  const fs::path today = LogDirsTest::Day(2024, 5, 10);
  CommitCounter commits(today);
  for (int i = 1; i <= 5; ++i) {
    _db_log_System(("alone " + std::to_string(i)).c_str());
    // No timer and no waiting for company: each row becomes readable by
    // itself, in a transaction of its own.
    ASSERT_TRUE(RowsArrive(today, static_cast<std::size_t>(i)));
    EXPECT_EQ(commits.Commits(), i);
  }
}

// Items queued behind a held one: the writer commits at its bound, before
// it moves to another day file, and when nothing more is waiting, also
// while Exit drains.
TEST_F(LogWriterTest, BatchesEndAtTheBoundAtEveryChangeOfDayAndAtStop) {
  struct Case {
    const char* what;
    std::string days;  // the queued items' days in order: 'X' or 'Y'
    int commitsX, commitsY;
    bool exitAtOnce;  // Exit right after the template is back
  } cases[] = {
      {"the bound", std::string(2 * kBatchBound + 500, 'X'), 3, 0, false},
      {"two dates interleaved", "XYYXYX", 3, 2, false},
      {"Stop", std::string(300, 'X'), 1, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const Date held{2024, 7, n}, x{2024, 6, 2 * n}, y{2024, 6, 2 * n + 1};
    ASSERT_EQ(_db_utils_Init(), 1);
    PutDayFile(x);
    PutDayFile(y);
    CommitCounter commitsX(File(x)), commitsY(File(y));
    HoldWriter(held);
    std::vector<std::string> notesX, notesY;
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      std::string note = std::string(c.what) + " " + std::to_string(i);
      Insert(c.days[i] == 'X' ? x : y, note);
      (c.days[i] == 'X' ? notesX : notesY).push_back(note);
    }
    RestoreTemplate();
    if (c.exitAtOnce) {
      _db_utils_Exit();
    } else {
      ASSERT_TRUE(RowsArrive(File(x), notesX.size()));
      ASSERT_TRUE(RowsArrive(File(y), notesY.size()));
    }
    EXPECT_EQ(Notes(File(x)), notesX);
    EXPECT_EQ(Notes(File(y)), notesY);
    EXPECT_EQ(Notes(File(held)), std::vector<std::string>{"held"});
    EXPECT_EQ(commitsX.Commits(), c.commitsX);
    EXPECT_EQ(commitsY.Commits(), c.commitsY);
    _db_utils_Exit();
  }
}

// The day file refuses one row of a batch through a trigger. ABORT undoes
// that insert only; ROLLBACK makes the engine drop the whole transaction,
// and the writer then writes the other rows again. Either way the refused
// item alone is lost, traced with the file and the reason.
TEST_F(LogWriterTest, ARefusedRowInTheMiddleOfABatchCostsOnlyItself) {
  int n = 0;
  for (const char* action : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(action);
    ++n;
    const Date held{2024, 7, n}, x{2024, 6, n};
    ASSERT_EQ(_db_utils_Init(), 1);
    PutDayFile(x, std::string("CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'refused' "
                              "BEGIN SELECT RAISE(") +
                      action + ", 'refused by the test'); END;");
    CommitCounter commits(File(x));
    HoldWriter(held);
    fh::ClearTrace();
    for (const char* note : {"a1", "a2", "refused", "a3", "a4"}) Insert(x, note);
    RestoreTemplate();
    ASSERT_TRUE(RowsArrive(File(x), 4));
    _db_utils_Exit();
    EXPECT_EQ(Notes(File(x)), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(commits.Commits(), 1);
    std::vector<std::string> refusals;
    for (const std::string& line : fh::TraceLines()) {
      if (line.rfind("DBInsert Fail...", 0) == 0) refusals.push_back(line);
    }
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(File(x).string()), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("refused by the test"), std::string::npos) << refusals[0];
  }
}

// One batch of items of several types, with a refused one among them: the
// writer inserts consecutive items of one type together, and every row keeps
// its own type and place.
TEST_F(LogWriterTest, ItemsOfSeveralTypesInOneBatchKeepTheirTypesAndOrder) {
  const Date held{2024, 8, 1}, x{2024, 8, 2};
  ASSERT_EQ(_db_utils_Init(), 1);
  PutDayFile(x, "CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'refused' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  HoldWriter(held);
  const std::vector<std::pair<int, std::string>> items = {
      {5, "a"}, {5, "b"}, {3, "c"}, {3, "refused"}, {3, "d"}, {5, "e"}, {1, "f"}, {1, "g"}, {5, "h"},
  };
  for (const auto& [type, note] : items) Insert(x, note, 0, type);
  RestoreTemplate();
  ASSERT_TRUE(RowsArrive(File(x), items.size() - 1));
  _db_utils_Exit();
  std::vector<std::pair<int, std::string>> rows;
  for (const db_test::LogRow& r : ReadLogRows(File(x))) rows.emplace_back(r.type, r.note);
  std::vector<std::pair<int, std::string>> expected = items;
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(CountTraceLines("DBInsert Fail"), 1);
}

// Another connection holds the day file's write lock past the driver's busy
// timeout (shortened for the test): the writer's transaction fails, is rolled
// back and held, and once the lock is free every item is written, once, in
// order.
TEST_F(LogWriterTest, ATransactionThatFailsIsHeldAndWrittenExactlyOnce) {
  db_test::ScopedDriverSetting busyTimeout("BusyTimeout", "100");
  ASSERT_EQ(_db_utils_Init(), 1);
  const fs::path today = LogDirsTest::Day(2024, 5, 10);
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open_v2(today.c_str(), &blocker, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> sent;
  for (int i = 0; i < 10; ++i) {
    sent.push_back("blocked " + std::to_string(i));
    _db_log_System(sent.back().c_str());
  }
  const bool held = Eventually([] { return CountTraceLines("not committed") > 0; });
  EXPECT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(blocker);
  ASSERT_TRUE(held) << "the writer's transaction never failed";
  ASSERT_TRUE(RowsArrive(today, sent.size()));
  _db_utils_Exit();
  EXPECT_EQ(Notes(today), sent);
  EXPECT_EQ(CountTraceLines("not committed"), 1);  // one line for the episode
  EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
}

// A commit whose sync fails. SQLite writes a transaction's frames, the
// commit frame last, into the day file's write-ahead log and then syncs the
// log; when that sync fails (here with EIO, through wal_sync_fault.h) the
// frames stay in the file, and the next connection that rebuilds the log's
// index from it finds the transaction committed. A reader (any `dbutil log`)
// keeps the log and its index in place while the writer closes the file
// after the failure. When the reader leaves before the writer opens the file
// again, the writer's new connection rebuilds the index and the "failed"
// rows are there; while the reader stays they are not (and the writer's next
// transaction overwrites them in the log). Either way every item is in the
// day file once, in order.
TEST_F(LogWriterTest, ACommitWhoseSyncFailsIsWrittenExactlyOnce) {
  int n = 0;
  for (bool readerLeaves : {true, false}) {
    SCOPED_TRACE(readerLeaves ? "the reader leaves before the writer opens the file again"
                              : "the reader stays");
    ++n;
    const Date x{2024, 6, n};
    fh::ClearTrace();
    ASSERT_EQ(_db_utils_Init(), 1);
    PutDayFile(x);
    Insert(x, "before");
    ASSERT_TRUE(RowsArrive(File(x), 1));

    std::mutex readerLock;
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File(x).c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM Log_Table", nullptr, nullptr, nullptr), SQLITE_OK);
    auto closeReader = [&] {
      std::lock_guard<std::mutex> lock(readerLock);
      sqlite3_close(reader);
      reader = nullptr;
    };
    // The writer traces the failed transaction after it closed the file and
    // before it pauses to try again.
    fh::SetTraceHook([&](const std::string& line) {
      if (readerLeaves && line.rfind("Log items", 0) == 0) closeReader();
    });
    const int failedBefore = wal_sync_fault_Failed();
    wal_sync_fault_FailNext((File(x).filename().string() + "-wal").c_str(), 1);
    std::vector<std::string> sent{"before"};
    for (int i = 0; i < 6; ++i) {
      sent.push_back("item " + std::to_string(i));
      Insert(x, sent.back());
    }
    const bool arrived = RowsArrive(File(x), sent.size());
    _db_utils_Exit();
    fh::SetTraceHook(nullptr);
    closeReader();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(wal_sync_fault_Failed(), failedBefore + 1) << "no sync of the day file's log failed";
    EXPECT_EQ(Notes(File(x)), sent);
    EXPECT_EQ(IntegrityOf(File(x)), "ok");
    // Found there, or written again: one line says which.
    EXPECT_EQ(CountTraceLines("log items found in"), readerLeaves ? 1 : 0);
    EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
  }
}

// Stamps the time service cannot place in the calendar, or whose year no day
// file can be named for, go into the day file of the day they are written
// (the clock's: 10 May 2024), stamps unchanged, one trace line for each run
// of them. Nothing lands in "0000-00-00.mdb".
TEST_F(LogWriterTest, ItemsWithoutACalendarDateGoIntoTheDayFileOfTheirWriting) {
  ASSERT_EQ(_db_utils_Init(), 1);
  const Date today{2024, 5, 10};
  const int64_t year10000 = fh::StampOfLocal(10000, 1, 1);
  struct Case {
    const char* note;
    int64_t stamp;
  } cases[] = {
      {"max", INT64_MAX},        {"min", INT64_MIN},   {"year 10000", year10000},
      {"dated", fh::StampOfLocal(2024, 5, 10, 13)},  {"max again", INT64_MAX},
  };
  for (const Case& c : cases) Insert(today, c.note, c.stamp);
  EXPECT_EQ(_db_log_SystemForced("forced"), 1);
  _db_utils_Exit();

  // The forced write is written at once, ahead of the queue or amid it.
  std::vector<db_test::LogRow> rows;
  int forced = 0;
  for (const db_test::LogRow& r : ReadLogRows(File(today))) {
    if (r.note == "forced") {
      ++forced;
    } else {
      rows.push_back(r);
    }
  }
  EXPECT_EQ(forced, 1);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i].note, cases[i].note);
    EXPECT_EQ(rows[i].time, cases[i].stamp) << cases[i].note;
  }
  EXPECT_EQ(CountTraceLines("no calendar date"), 2);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Log())) {
    if (e.path().extension() == ".mdb") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"2024-05-10.mdb", "log.mdb"}));
}

// A day file that the writer creates for an item deletes the file of the
// same date a year earlier only when the purge at a start today (the clock:
// 10 May 2024) would delete it too. Each year-earlier file is put in place
// after the start, so that the start's own purge has no say in it.
TEST_F(LogWriterTest, ANewDayFileTakesTheYearEarlierFileOnlyWhenThePurgeWould) {
  ASSERT_EQ(_db_utils_Init(), 1);
  const Date today{2024, 5, 10};
  Insert(today, "today's row");
  ASSERT_TRUE(RowsArrive(File(today), 1));
  struct Case {
    const char* what;
    Date item;
    Date yearBefore;
    bool deleted;
  } cases[] = {
      {"a missing day behind today", {2024, 5, 9}, {2023, 5, 9}, true},
      {"a day of the next month", {2024, 6, 1}, {2023, 6, 1}, false},
      {"a stamp a year ahead", {2025, 5, 10}, today, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(File(c.yearBefore))) PutDayFile(c.yearBefore);
    Insert(c.item, c.what);
    ASSERT_TRUE(RowsArrive(File(c.item), 1));
    EXPECT_EQ(fs::exists(File(c.yearBefore)), !c.deleted);
  }
  Insert(today, "today's row after");
  _db_utils_Exit();
  EXPECT_EQ(Notes(File(today)), (std::vector<std::string>{"today's row", "today's row after"}));
  EXPECT_EQ(Notes(File(Date{2025, 5, 10})), std::vector<std::string>{"a stamp a year ahead"});
}

// Today's file deleted by hand, or restored from a backup under its name,
// while the writer holds it: the next rows go into the file that the path
// names now (created from the template when missing), with one trace line.
TEST_F(LogWriterTest, ADayFileRemovedOrReplacedWhileOpenIsOpenedAgain) {
  const fs::path today = LogDirsTest::Day(2024, 5, 10);
  const fs::path backup = Log() / "backup.tmp";
  struct Case {
    const char* what;
    std::vector<const char*> removed;  // suffixes of the files taken away
    bool restore;                      // a backup is renamed onto the path
    std::vector<std::string> rows;     // what the path holds at the end
  } cases[] = {
      {"removed", {""}, false, {"after"}},
      {"removed with its side files", {"", "-wal", "-shm"}, false, {"after"}},
      {"replaced by a backup", {}, true, {"from the backup", "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fh::ClearTrace();
    ASSERT_EQ(_db_utils_Init(), 1);
    _db_log_System("before");
    ASSERT_TRUE(Eventually([&] {
      // One read: a read that finds the file busy comes back empty.
      const std::vector<db_test::LogRow> rows = ReadLogRows(today);
      return !rows.empty() && rows.back().note == "before";
    }));
    for (const char* suffix : c.removed) fs::remove(today.string() + suffix);
    if (c.restore) {
      fs::copy_file(Template(), backup);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (1, 1, 'from the backup')",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
      fs::rename(backup, today);
    }
    _db_log_System("after");
    _db_utils_Exit();
    EXPECT_EQ(IntegrityOf(today), "ok");
    EXPECT_EQ(Notes(today), c.rows);
    EXPECT_EQ(CountTraceLines("removed or replaced"), 1);
    EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
  }
}

}  // namespace
