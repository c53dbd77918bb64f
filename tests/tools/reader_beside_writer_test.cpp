// The read-only reader of dbutil beside a writer that opens and closes the
// database all the time, as a host's writer does at a change of day file or
// when a batch fails: the writer makes and removes its "-wal" and "-shm" on
// every open and close, and each read that meets it half-way (a "-shm"
// being made, rebuilt or just removed) must still read every committed row,
// without a warning meant for a writer that stopped without closing.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "reading/sqlite_reader.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

void Exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

// In a child process (its locks and its index are another process's, as a
// host's are): open, insert one row, close, until killed.
pid_t StartChurningWriter(const fs::path& file) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (;;) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
}

TEST(ReaderBesideAWriter, EveryOpenReadsWhileTheWriterComesAndGoes) {
  db_test::TempDir dir;
  const fs::path file = dir.path() / "2026-03-01.mdb";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "CREATE TABLE t (x INTEGER)");
  sqlite3_close(db);

  const pid_t writer = StartChurningWriter(file);
  ASSERT_GT(writer, 0);
  std::map<std::string, int> failures;
  int64_t seen = 0;
  bool backwards = false;
  int warned = 0;  // told that a writer stopped without closing, which none did
  for (int i = 0; i < 3000; ++i) {
    try {
      dbutil::ReadOnlyDatabase reader(file.string());
      const std::optional<int64_t> rows = reader.QueryIntegers("SELECT count(*) FROM t").at(0);
      backwards = backwards || rows.value_or(-1) < seen;
      seen = rows.value_or(seen);
      warned += reader.warning().empty() ? 0 : 1;
    } catch (const dbutil::ReadError& error) {
      ++failures[error.detail()];
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);

  EXPECT_GT(seen, 0) << "the writer never committed";
  EXPECT_FALSE(backwards) << "a read saw fewer rows than an earlier one";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(warned, 0);
}

}  // namespace
