// What the log benchmarks share: a private data directory seeded from the
// build tree's templates with the environment that points the library, the
// host services and the driver manager at it, and a reader that follows how
// many rows the writer has put into a day file.
//
// Thread-safety: set up and torn down on the main thread before and after
// the benchmarks run; a RowCounter serves one thread.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#ifndef BENCH_ETC_DIR
#error "BENCH_ETC_DIR must name the build tree's etc directory (odbcinst.ini)"
#endif
#ifndef BENCH_DEFAULT_DIR
#error "BENCH_DEFAULT_DIR must name the build tree's template directory"
#endif

namespace log_bench {

namespace fs = std::filesystem;

// A fresh data directory, removed again at scope end.
class BenchEnvironment {
 public:
  BenchEnvironment() = default;
  ~BenchEnvironment() {
    if (data_.empty()) return;
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  BenchEnvironment(const BenchEnvironment&) = delete;
  BenchEnvironment& operator=(const BenchEnvironment&) = delete;

  // Creates and seeds the data directory and sets the environment; false
  // (with a message on stderr) when that fails. Call before _db_utils_Init.
  bool SetUp() {
    std::string pattern = (fs::temp_directory_path() / "db_utils_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return false;
    }
    data_ = pattern;
    std::error_code ec;
    fs::copy(BENCH_DEFAULT_DIR, data_, fs::copy_options::recursive, ec);
    if (ec) {
      std::fprintf(stderr, "cannot seed %s from %s: %s\n", data_.c_str(), BENCH_DEFAULT_DIR,
                   ec.message().c_str());
      return false;
    }
    const std::string etc = BENCH_ETC_DIR;
    setenv("ODBCSYSINI", etc.c_str(), 1);
    setenv("ODBCINI", (etc + "/odbc.ini").c_str(), 1);
    setenv("DB_UTILS_DATA_DIR", data_.c_str(), 1);
    setenv("DB_UTILS_DEFAULT_DIR", BENCH_DEFAULT_DIR, 1);
    setenv("DB_UTILS_MASTER_KEY_FILE", (data_ / "master.key").c_str(), 1);
    setenv("DB_UTILS_TRACE", "off", 1);
    return true;
  }

  const fs::path& data() const { return data_; }

  // The day file of today's local date.
  fs::path TodayFile() const {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.mdb", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return data_ / "Log" / name;
  }

 private:
  fs::path data_;
};

// Follows the number of rows ever inserted into a day file. Log_Table's
// logNo is AUTOINCREMENT, so sqlite_sequence holds that number and reading
// it costs the same however large the file has grown.
class RowCounter {
 public:
  explicit RowCounter(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'Log_Table'", -1,
                           &stmt_, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot read %s: %s\n", file.c_str(), sqlite3_errmsg(db_));
    }
  }
  ~RowCounter() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  RowCounter(const RowCounter&) = delete;
  RowCounter& operator=(const RowCounter&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  // Rows inserted so far (0 before the first one); -1 when unreadable.
  int64_t Rows() {
    if (stmt_ == nullptr) return -1;
    int64_t rows = 0;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      rows = sqlite3_column_int64(stmt_, 0);
    } else if (rc != SQLITE_DONE) {
      rows = -1;
    }
    sqlite3_reset(stmt_);
    return rows;
  }

  // Polls until `target` rows are in, or until the count has not moved for
  // `stall`. Returns the last count seen.
  int64_t WaitFor(int64_t target, std::chrono::microseconds poll = std::chrono::microseconds(1000),
                  std::chrono::milliseconds stall = std::chrono::milliseconds(5000)) {
    int64_t last = Rows();
    auto lastProgress = std::chrono::steady_clock::now();
    while (last < target) {
      std::this_thread::sleep_for(poll);
      int64_t now = Rows();
      if (now != last) {
        last = now;
        lastProgress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - lastProgress > stall) {
        break;
      }
    }
    return last;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace log_bench
