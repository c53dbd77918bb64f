// _db_utils_Update(1) on one old-format file: 100,000 rows over 30 days in
// time order (one change of day file every ~3,333 rows), and a file whose
// rows alternate between two days (a change of day file at every row),
// which shows the cost of closing and opening a day file.
//
// The bench sets up its own data directory from the build tree's templates
// and points the host services and the driver manager at it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "db_utils/db_utils.h"

#ifndef BENCH_ETC_DIR
#error "BENCH_ETC_DIR must name the build tree's etc directory"
#endif
#ifndef BENCH_DEFAULT_DIR
#error "BENCH_DEFAULT_DIR must name the build tree's template directory"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMicrosPerDay = 86400LL * 1000 * 1000;

// A private data directory, removed at scope end.
class DataDir {
 public:
  DataDir() {
    std::string pattern = (fs::temp_directory_path() / "db_utils_migration_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    std::error_code ec;
    fs::copy(BENCH_DEFAULT_DIR, path_, fs::copy_options::recursive, ec);
    if (ec) path_.clear();
    setenv("ODBCSYSINI", BENCH_ETC_DIR, 1);
    setenv("DB_UTILS_DEFAULT_DIR", BENCH_DEFAULT_DIR, 1);
    setenv("DB_UTILS_DATA_DIR", path_.c_str(), 1);
  }
  ~DataDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  bool ok() const { return !path_.empty(); }
  fs::path Log() const { return path_ / "Log"; }

  // Removes every day file and old file, keeping the template.
  void ClearLog() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Log(), ec)) {
      if (e.path().filename() != "log.mdb") fs::remove_all(e.path(), ec);
    }
  }

 private:
  fs::path path_;
};

// Noon, local time, a little over a month ago: every migrated day is a
// distinct past date.
int64_t FirstStamp() {
  time_t now = time(nullptr) - 40 * 86400;
  struct tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  return static_cast<int64_t>(mktime(&local)) * 1000 * 1000;
}

// Writes an old file with `rows` rows whose day is dayOf(i).
template <class DayOf>
bool WriteOldFile(const fs::path& file, int rows, DayOf dayOf) {
  std::error_code ec;
  fs::copy_file(fs::path(BENCH_DEFAULT_DIR) / "Log" / "log.mdb", file,
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?,?,?)",
                          -1, &st, nullptr) == SQLITE_OK;
  const int64_t first = FirstStamp();
  char note[128];
  for (int i = 0; ok && i < rows; ++i) {
    std::snprintf(note, sizeof note, "Channel%2d - motion detected on old recorder, row %d",
                  i % 16 + 1, i);
    sqlite3_bind_int64(st, 1, first + dayOf(i) * kMicrosPerDay + i);
    sqlite3_bind_int(st, 2, i % 4 + 1);
    sqlite3_bind_text(st, 3, note, -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

template <class DayOf>
void RunMigration(benchmark::State& state, int rows, DayOf dayOf) {
  DataDir data;
  const fs::path master = fs::temp_directory_path() / ("db_utils_migration_source_" +
                                                       std::to_string(getpid()) + ".mdb");
  if (!data.ok() || !WriteOldFile(master, rows, dayOf)) {
    state.SkipWithError("cannot prepare the data directory or the old file");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    data.ClearLog();
    std::error_code ec;
    fs::copy_file(master, data.Log() / "log_01.mdb", ec);
    state.ResumeTiming();
    benchmark::DoNotOptimize(_db_utils_Update(1));
    state.PauseTiming();
    bool done = !fs::exists(data.Log() / "log_01.mdb") && !fs::exists(data.Log() / "unmigrated");
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the old file was not migrated completely");
      break;
    }
  }
  std::error_code ec;
  fs::remove(master, ec);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}

void BM_Migrate100kRowsOver30Days(benchmark::State& state) {
  const int rows = 100000;
  RunMigration(state, rows, [rows](int i) { return static_cast<int64_t>(i) * 30 / rows; });
}
BENCHMARK(BM_Migrate100kRowsOver30Days)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

void BM_MigrateRowsAlternatingBetweenTwoDays(benchmark::State& state) {
  RunMigration(state, 2000, [](int i) { return static_cast<int64_t>(i % 2); });
}
BENCHMARK(BM_MigrateRowsAlternatingBetweenTwoDays)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
