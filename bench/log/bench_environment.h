// What the log benchmarks share: a private data directory seeded from the
// build tree's templates with the environment that points the library, the
// host services and the driver manager at it, the main() of a program that
// runs its benchmarks against the started library, a writer of log files
// filled straight through SQLite, a reader that follows how many rows the
// writer thread has put into a day file, and percentiles.
//
// Thread-safety: set up and torn down on the main thread before and after
// the benchmarks run; a RowCounter serves one thread.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "db_utils/db_utils.h"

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

// The main() of a program whose benchmarks need the started library: parses
// the benchmark flags, sets up `env`, starts the library, lets `ready`
// prepare the runs (false stops the program), runs the benchmarks through
// `reporter` (the console one when null) and stops the library again.
inline int RunWithLibrary(int argc, char** argv, const std::function<bool(BenchEnvironment&)>& ready,
                          benchmark::BenchmarkReporter* reporter = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchEnvironment env;
  if (!env.SetUp()) return 1;
  int status = 1;
  if (_db_utils_Init() != 1) {
    std::fprintf(stderr, "_db_utils_Init failed in %s\n", env.data().c_str());
  } else if (ready(env)) {
    benchmark::RunSpecifiedBenchmarks(reporter);
    status = 0;
  }
  _db_utils_Exit();
  benchmark::Shutdown();
  return status;
}

// Copies the build tree's day-file template to `file` and inserts `rows`
// rows in one transaction; row(i) gives the logTime, logType and logNote of
// row i. False when any step fails.
template <class Row>
bool WriteLogFile(const fs::path& file, int rows, Row row) {
  std::error_code ec;
  fs::copy_file(fs::path(BENCH_DEFAULT_DIR) / "Log" / "log.mdb", file,
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)",
                               -1, &st, nullptr) == SQLITE_OK;
  DB_LOG_ITEM item{};  // outlives each step, so its note is bound in place
  for (int i = 0; ok && i < rows; ++i) {
    item = row(i);
    sqlite3_bind_int64(st, 1, item.logTime);
    sqlite3_bind_int(st, 2, item.logType);
    sqlite3_bind_text(st, 3, item.logNote, -1, SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The q-quantile (0..1) of `values`, nearest rank; 0 when there are none.
inline double QuantileOf(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Counters <prefix>p50_ms, <prefix>p99_ms and <prefix>max_ms of latencies
// given in milliseconds.
inline void ReportLatencies(benchmark::State& state, const std::vector<double>& ms,
                            const std::string& prefix = "") {
  state.counters[prefix + "p50_ms"] = QuantileOf(ms, 0.5);
  state.counters[prefix + "p99_ms"] = QuantileOf(ms, 0.99);
  state.counters[prefix + "max_ms"] = QuantileOf(ms, 1.0);
}

// The median of `values` (the upper one of an even count); 0 when there are
// none.
inline double MedianOf(std::vector<double> values) { return QuantileOf(std::move(values), 0.5); }

}  // namespace log_bench
