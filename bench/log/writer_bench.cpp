// How fast the writer thread turns queued items into rows, against the
// SQLite C API inserting the same rows into a copy of the same template with
// the same settings (WAL, synchronous NORMAL, busy timeout), one autocommit
// insert per row.
//
// Library: one iteration logs kItems items at once through _db_log_Event
// (they fit the ring, so nothing is dropped and the producers are done long
// before the writer) and ends when all are rows of today's day file, polled
// through sqlite_sequence. Raw: one iteration inserts kItems prepared rows
// through one statement, bound and stepped per row. A second raw variant
// prepares the statement text anew for every row, as a statement sent by
// text through ODBC is. Counters: items_per_s over the run, x_raw (library
// over the first raw variant; raw runs first), drops (0 expected) and
// enqueue_ms (the producers' share of a library iteration).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 14000;
constexpr int kIterations = 3;
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kText = "door contact opened";

log_bench::BenchEnvironment* g_env = nullptr;
std::vector<double> g_rawRates;  // items/s of each raw run so far

std::vector<DB_LOG_ITEM> MakeItems() {
  std::vector<DB_LOG_ITEM> items(kItems);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  for (int i = 0; i < kItems; ++i) {
    items[i].logTime = now + i;
    items[i].logType = 4;
    std::snprintf(items[i].logNote, sizeof items[i].logNote, "Channel%2d - %s", i % 16 + 1, kText);
  }
  return items;
}

// A copy of the day-file template opened with the writer's settings.
class RawDayFile {
 public:
  RawDayFile() {
    path_ = g_env->data() / "Log" / "raw-bench.mdb";
    std::error_code ec;
    if (!fs::exists(path_)) fs::copy_file(g_env->data() / "Log" / "log.mdb", path_, ec);
    if (ec || sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      error_ = "cannot open the template copy";
      return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
    }
  }
  ~RawDayFile() { sqlite3_close(db_); }
  RawDayFile(const RawDayFile&) = delete;
  RawDayFile& operator=(const RawDayFile&) = delete;

  sqlite3* db() const { return db_; }
  const char* error() const { return error_.empty() ? nullptr : error_.c_str(); }

 private:
  fs::path path_;
  sqlite3* db_ = nullptr;
  std::string error_;
};

bool InsertRow(sqlite3_stmt* st, const DB_LOG_ITEM& item) {
  sqlite3_bind_int64(st, 1, item.logTime);
  sqlite3_bind_int(st, 2, item.logType);
  sqlite3_bind_text(st, 3, item.logNote, -1, SQLITE_STATIC);
  bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_reset(st);
  return ok;
}

void ReportRate(benchmark::State& state, double seconds) {
  const double items = static_cast<double>(kItems) * static_cast<double>(state.iterations());
  state.counters["items_per_s"] = seconds > 0 ? items / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

// Inserts every item once per iteration through insert(item), each pass
// timed; the first failed insert ends the run with SQLite's message.
template <class Insert>
void TimeRawPasses(benchmark::State& state, sqlite3* db, Insert insert) {
  const std::vector<DB_LOG_ITEM> items = MakeItems();
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = true;
    for (const DB_LOG_ITEM& item : items) {
      if (!(ok = insert(item))) break;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  ReportRate(state, total);
}

void BM_RawSqlite(benchmark::State& state) {
  RawDayFile file;
  if (file.error() != nullptr) {
    state.SkipWithError(file.error());
    return;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(file.db(), "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)",
                         -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(file.db()));
    return;
  }
  TimeRawPasses(state, file.db(), [st](const DB_LOG_ITEM& item) { return InsertRow(st, item); });
  sqlite3_finalize(st);
  g_rawRates.push_back(state.counters["items_per_s"]);
}

void BM_RawSqlitePreparePerRow(benchmark::State& state) {
  RawDayFile file;
  if (file.error() != nullptr) {
    state.SkipWithError(file.error());
    return;
  }
  TimeRawPasses(state, file.db(), [&file](const DB_LOG_ITEM& item) {
    char sql[128];
    std::snprintf(sql, sizeof sql, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, %d, ?)",
                  item.logType);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(file.db(), sql, -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(st, 1, item.logTime);
    sqlite3_bind_text(st, 2, item.logNote, -1, SQLITE_STATIC);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
  });
}

void BM_LibraryWriter(benchmark::State& state) {
  log_bench::RowCounter rows(g_env->TodayFile());
  if (!rows.ok()) {
    state.SkipWithError("cannot read today's day file");
    return;
  }
  int64_t expected = rows.WaitFor(rows.Rows());
  int64_t written = expected;
  double total = 0;
  double enqueueTotal = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kItems; ++i) _db_log_Event(i % 16, kText);
    auto queued = Clock::now();
    expected += kItems;
    written = rows.WaitFor(expected);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    enqueueTotal += std::chrono::duration<double>(queued - t0).count();
  }
  ReportRate(state, total);
  state.counters["enqueue_ms"] = 1000.0 * enqueueTotal / static_cast<double>(state.iterations());
  state.counters["drops"] = static_cast<double>(expected - written);
  if (!g_rawRates.empty()) state.counters["x_raw"] = state.counters["items_per_s"] / log_bench::MedianOf(g_rawRates);
}

}  // namespace

// Raw first, so that the library's runs can be compared with it.
BENCHMARK(BM_RawSqlite)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqlitePreparePerRow)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryWriter)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    return true;
  });
}
