// The read-only reader of dbutil beside a writer that opens and closes the
// database all the time, as a host's writer does at a change of day file or
// when a batch fails: the writer makes and removes its "-wal" and "-shm" on
// every open and close, and each read that meets it half-way (a "-shm"
// being made, rebuilt or just removed, its header half-written by a commit)
// must still read every committed row, without a warning meant for a writer
// that stopped without closing.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

// A closed WAL database (no side files, as a day file is between two
// writers) with one table t of the given number of rows.
void MakeWalDatabase(const fs::path& file, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "CREATE TABLE t (x INTEGER)");
  for (int i = 0; i < rows; ++i) Exec(db, "INSERT INTO t VALUES (1)");
  sqlite3_close(db);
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
  ASSERT_NO_FATAL_FAILURE(MakeWalDatabase(file, 0));

  const pid_t writer = StartChurningWriter(file);
  ASSERT_GT(writer, 0);
  std::map<std::string, int> failures;
  int64_t seen = 0;
  bool backwards = false;
  int warned = 0;  // told that a writer stopped without closing, which none did
  for (int i = 0; i < 3000; ++i) {
    try {
      dbutil::ReadOnlyDatabase reader(file.string());
      // Every read after the open begins anew beside the writer's commits.
      for (int read = 0; read < 3; ++read) {
        const std::optional<int64_t> rows = reader.QueryIntegers("SELECT count(*) FROM t").at(0);
        backwards = backwards || rows.value_or(-1) < seen;
        seen = rows.value_or(seen);
      }
      warned += reader.warning().empty() ? 0 : 1;
    } catch (const dbutil::ReadError& error) {
      ++failures[error.detail() + " (code " + std::to_string(error.code()) + ")"];
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);

  EXPECT_GT(seen, 0) << "the writer never committed";
  EXPECT_FALSE(backwards) << "a read saw fewer rows than an earlier one";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(warned, 0);
}

// A read that begins while a commit is writing the index header finds its
// two copies unequal; with the index read-only it cannot take the writer's
// lock to read them again, and SQLite answers that it would have to recover
// the index. The statement waits until the writer has written it whole.
// Here the writer's half-written header is made by hand and held until the
// writer's next write (another process's, whose connection keeps the index
// live) mends it.
TEST(ReaderBesideAWriter, AReadThatMeetsAHalfWrittenIndexHeaderWaitsForTheWriter) {
  db_test::TempDir dir;
  const fs::path file = dir.path() / "2026-03-01.mdb";
  ASSERT_NO_FATAL_FAILURE(MakeWalDatabase(file, 1));

  int toWriter[2];
  int fromWriter[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(fromWriter), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Open and read, so the index is live; on a word, write once after a
    // moment (the write first mends the header), then stay connected.
    sqlite3* db = nullptr;
    char word = 0;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr) != SQLITE_OK ||
        write(fromWriter[1], "r", 1) != 1 || read(toWriter[0], &word, 1) != 1) {
      _exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sqlite3_exec(db, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr);
    for (;;) pause();
  }
  char word = 0;
  ASSERT_EQ(read(fromWriter[0], &word, 1), 1);

  dbutil::ReadOnlyDatabase reader(file.string());
  ASSERT_EQ(reader.QueryIntegers("SELECT count(*) FROM t").at(0), 1);
  // The header's second copy (from byte 48) differs from the first in one
  // byte of its frame count, as while a commit writes it.
  const std::string shm = file.string() + "-shm";
  const int fd = ::open(shm.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, 48 + 16), 1);
  byte ^= 0x80;
  ASSERT_EQ(pwrite(fd, &byte, 1, 48 + 16), 1);
  ::close(fd);
  ASSERT_EQ(write(toWriter[1], "g", 1), 1);

  std::optional<int64_t> rows;
  std::string failure;
  try {
    rows = reader.QueryIntegers("SELECT count(*) FROM t").at(0);
  } catch (const dbutil::ReadError& error) {
    failure = error.detail() + " (code " + std::to_string(error.code()) + ")";
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(failure, "");
  // The writer's mend comes before its row: either is a whole read.
  ASSERT_TRUE(rows.has_value());
  EXPECT_GE(*rows, 1);
  EXPECT_LE(*rows, 2);
}

}  // namespace
