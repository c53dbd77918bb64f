// _db_utils_Update(1) on one old-format file: 100,000 rows over 30 days in
// time order (one change of day file every ~3,333 rows), and a file whose
// rows alternate between two days (a change of day file at every row),
// which shows the cost of closing and opening a day file.
//
// Each run sets up its own data directory from the build tree's templates
// and points the host services and the driver manager at it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMicrosPerDay = 86400LL * 1000 * 1000;

// Removes every day file and old file of the data directory, keeping the
// template.
void ClearLog(const fs::path& log) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(log, ec)) {
    if (e.path().filename() != "log.mdb") fs::remove_all(e.path(), ec);
  }
}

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
  const int64_t first = FirstStamp();
  return log_bench::WriteLogFile(file, rows, [&](int i) {
    DB_LOG_ITEM row{};
    row.logTime = first + dayOf(i) * kMicrosPerDay + i;
    row.logType = i % 4 + 1;
    std::snprintf(row.logNote, sizeof row.logNote,
                  "Channel%2d - motion detected on old recorder, row %d", i % 16 + 1, i);
    return row;
  });
}

template <class DayOf>
void RunMigration(benchmark::State& state, int rows, DayOf dayOf) {
  log_bench::BenchEnvironment env;
  // The old file's pristine copy, put in place again before every run.
  const bool ready = env.SetUp();
  const fs::path master = env.data() / "old-source.mdb";
  if (!ready || !WriteOldFile(master, rows, dayOf)) {
    state.SkipWithError("cannot prepare the data directory or the old file");
    return;
  }
  const fs::path log = env.data() / "Log";
  for (auto _ : state) {
    state.PauseTiming();
    ClearLog(log);
    std::error_code ec;
    fs::copy_file(master, log / "log_01.mdb", ec);
    state.ResumeTiming();
    benchmark::DoNotOptimize(_db_utils_Update(1));
    state.PauseTiming();
    bool done = !fs::exists(log / "log_01.mdb") && !fs::exists(log / "unmigrated");
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the old file was not migrated completely");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}

void BM_Migrate100kRowsOver30Days(benchmark::State& state) {
  constexpr int rows = 100000;
  RunMigration(state, rows, [](int i) { return static_cast<int64_t>(i) * 30 / rows; });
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
