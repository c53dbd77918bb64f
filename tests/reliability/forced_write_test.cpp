// Forced writes while the writer is busy: producers keep the ring full, so
// the writer commits one batch after another and holds today's write lock
// almost all the time. Forced writes in the host's own process and from
// another process (`dbutil log write --forced`) still all succeed, since the
// writer lets waiting forced writes in between two batches, and every
// forced row is in the log.
//
// That they go first, and do not merely catch the moment between two
// batches, shows with a forced write that waits patiently: it marks itself
// as a forced write does (a shared lock on the Log folder), then asks for
// the day file's write lock and tries again only every few milliseconds.
// The writer finishes the batch it is writing and then lets it in, so no
// more than one batch (the writer's bound of 1,000 rows) is committed while
// it waits. A writer that did not wait would commit batch after batch, and
// the patient write would get in only by luck.
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "store_fixture.h"

namespace reliability {
namespace {

constexpr long kBatchBound = 1000;  // the writer's stated bound

class ForcedWrites : public StoreFixture {
 protected:
  // The day file of the real clock's today (the test lets the clock run).
  fs::path RealToday() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }

  // One patient forced write on db: the rows committed by others while it
  // waited for the write lock after it had marked itself; -1 when it did
  // not get in.
  long RowsCommittedWhileAPatientWriteWaits(sqlite3* db) {
    const int folder = ::open((data_ / "Log").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    // The writer holds the folder exclusively only for an instant.
    while (::flock(folder, LOCK_SH | LOCK_NB) != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const long before = LastLogNo(db);
    long after = -1;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      after = LastLogNo(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    ::close(folder);  // the mark goes
    return after < 0 || before < 0 ? -1 : after - before;
  }

  static long LastLogNo(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    long last = -1;
    if (sqlite3_prepare_v2(db, "SELECT IFNULL(MAX(logNo), 0) FROM Log_Table", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      last = static_cast<long>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
    return last;
  }

  // Tries again every 2 ms for up to 5 s.
  static int Patiently(void*, int attempts) {
    if (attempts >= 2500) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 1;
  }
};

TEST_F(ForcedWrites, SucceedWhileTheWriterIsBusyFromThisProcessAndAnother) {
  const fs::path dbutil = db_test::BuildDir() / "bin" / "dbutil";
  if (!fs::exists(dbutil)) GTEST_SKIP() << "dbutil is not built (DB_UTILS_BUILD_TOOLS=OFF)";
  fh::Unfreeze();  // the other process writes today's file by the real clock
  ASSERT_EQ(_db_utils_Init(), 1);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      while (flooding.load()) _db_log_System("keeping the writer busy");
    });
  }

  constexpr int kInProcess = 40;
  constexpr int kOtherProcess = 4;
  std::vector<std::string> expected;
  int failedHere = 0;
  for (int i = 0; i < kInProcess; ++i) {
    expected.push_back("forced here " + std::to_string(i));
    failedHere += _db_log_SystemForced(expected.back().c_str()) == 1 ? 0 : 1;
  }
  // Each patient write while the writer is busy: a batch at the bound has
  // been committed since the last one (or since the start). Midnight may
  // pass: the day file is that of the moment.
  std::vector<long> waitedFor;
  sqlite3* patient = nullptr;
  fs::path day;
  long busySince = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitedFor.size() < 20 && std::chrono::steady_clock::now() < until) {
    if (RealToday() != day) {
      sqlite3_close(patient);
      day = RealToday();
      if (sqlite3_open_v2(day.c_str(), &patient, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        day.clear();  // not there yet: the writer makes it with its first item
        continue;
      }
      sqlite3_busy_handler(patient, Patiently, nullptr);
      busySince = LastLogNo(patient);
    }
    if (LastLogNo(patient) < busySince + kBatchBound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    waitedFor.push_back(RowsCommittedWhileAPatientWriteWaits(patient));
    busySince = LastLogNo(patient);
  }
  sqlite3_close(patient);
  EXPECT_EQ(waitedFor.size(), 20u) << "the writer stopped committing batches";

  int failedThere = 0;
  for (int i = 0; i < kOtherProcess; ++i) {
    expected.push_back("forced from another process " + std::to_string(i));
    ChildProcess child(dbutil.string(),
                       {"--data-dir", data_.string(), "log", "write", "--forced", expected.back()});
    ASSERT_TRUE(child.started());
    const int status = child.Wait();
    failedThere += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  flooding = false;
  for (auto& t : producers) t.join();
  _db_utils_Exit();

  EXPECT_EQ(failedHere, 0);
  EXPECT_EQ(failedThere, 0);
  for (long rows : waitedFor) {
    EXPECT_GE(rows, 0) << "a patient forced write never got in";
    EXPECT_LE(rows, kBatchBound) << "the writer committed more than the batch in hand while a forced write waited";
  }
  // Midnight may pass during the test: look in every day file.
  std::vector<std::string> forced;
  for (const fs::path& db : DatabaseFiles(data_ / "Log")) {
    if (db.filename() == "log.mdb") continue;
    for (const std::string& note : QueryColumn(db, "SELECT logNote FROM Log_Table WHERE logNote LIKE 'forced %' ORDER BY logNo")) {
      forced.push_back(note);
    }
  }
  std::sort(forced.begin(), forced.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(forced, expected);
}

}  // namespace
}  // namespace reliability
