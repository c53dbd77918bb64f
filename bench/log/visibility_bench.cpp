// How long after a log call another connection can read the row: one thread
// logs through _db_log_Event at the benchmark's rate (items/s) for 5 s while
// a reader on its own SQLite connection follows today's row count as fast
// as it can (sqlite_sequence; rows arrive in logNo order, so the count says
// which items are readable). Each item's latency runs from just before its
// call to the first poll that sees its row.
//
// Counters: p50_ms, p99_ms, max_ms over the items of the run; items.
// DB_UTILS_BENCH_VISIBILITY_SECONDS changes the 5 s.
//
// BM_DiskCommit is the floor beside it: raw SQLite in the same data
// directory (WAL, synchronous FULL) committing the same schedule of rows,
// each commit taking every row due by then. At FULL a row is readable only
// after its commit's flush, so a stall of the disk delays every row due
// meanwhile: one 30 ms flush at 1,000 rows/s is 30 rows, which is the p99
// of a 5 s run. No writer can show its rows sooner than this.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kText = "door contact opened";

log_bench::BenchEnvironment* g_env = nullptr;

double RunSeconds() {
  const char* v = std::getenv("DB_UTILS_BENCH_VISIBILITY_SECONDS");
  double s = v ? std::atof(v) : 0;
  return s > 0 ? s : 5;
}

void BM_Visibility(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto items = static_cast<std::size_t>(rate * RunSeconds());
  log_bench::RowCounter rows(g_env->TodayFile());
  if (!rows.ok()) {
    state.SkipWithError("cannot read today's day file");
    return;
  }
  for (auto _ : state) {
    const int64_t base = rows.WaitFor(rows.Rows());
    std::vector<Clock::time_point> called(items);
    std::vector<Clock::time_point> seen(items);
    std::atomic<bool> done{false};
    std::thread reader([&] {
      log_bench::RowCounter watch(g_env->TodayFile());
      std::size_t visible = 0;
      while (visible < items && !done.load(std::memory_order_relaxed)) {
        const int64_t now = watch.Rows() - base;
        const auto when = Clock::now();
        while (visible < items && static_cast<int64_t>(visible) < now) seen[visible++] = when;
      }
    });
    const auto start = Clock::now();
    for (std::size_t i = 0; i < items; ++i) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(i) / rate));
      if (due > Clock::now() + std::chrono::microseconds(100)) std::this_thread::sleep_until(due);
      called[i] = Clock::now();
      _db_log_Event(static_cast<int>(i % 16), kText);
    }
    const int64_t written = rows.WaitFor(base + static_cast<int64_t>(items));
    done = true;
    reader.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (written < base + static_cast<int64_t>(items)) {
      state.SkipWithError("not every item arrived");
      break;
    }
    std::vector<double> ms(items);
    for (std::size_t i = 0; i < items; ++i) {
      ms[i] = std::chrono::duration<double, std::milli>(seen[i] - called[i]).count();
    }
    state.counters["items"] = static_cast<double>(items);
    log_bench::ReportLatencies(state, ms);
  }
}

void BM_DiskCommit(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto items = static_cast<std::size_t>(rate * RunSeconds());
  const auto path = g_env->data() / "disk_commit_floor.db";
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   "CREATE TABLE IF NOT EXISTS t(n INTEGER PRIMARY KEY AUTOINCREMENT, x TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO t(x) VALUES (?)", -1, &insert, nullptr) != SQLITE_OK) {
    state.SkipWithError(db ? sqlite3_errmsg(db) : "cannot open the floor database");
    sqlite3_close(db);
    return;
  }
  for (auto _ : state) {
    // Item i is due at start + i / rate. Each round commits every item due
    // by then in one transaction, as the writer groups what is waiting; an
    // item's latency runs from its due time to the end of its commit.
    std::vector<double> ms;
    ms.reserve(items);
    const auto start = Clock::now();
    auto due = [&](std::size_t i) {
      return start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(i) / rate));
    };
    std::size_t written = 0;
    bool failed = false;
    while (written < items && !failed) {
      if (due(written) > Clock::now()) std::this_thread::sleep_until(due(written));
      const auto now = Clock::now();
      std::size_t upTo = written;
      while (upTo < items && due(upTo) <= now) ++upTo;
      failed = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK;
      for (std::size_t i = written; i < upTo && !failed; ++i) {
        sqlite3_bind_text(insert, 1, kText, -1, SQLITE_STATIC);
        failed = sqlite3_step(insert) != SQLITE_DONE;
        sqlite3_reset(insert);
      }
      failed = failed || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
      const auto committed = Clock::now();
      for (; written < upTo; ++written) {
        ms.push_back(std::chrono::duration<double, std::milli>(committed - due(written)).count());
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (failed) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    state.counters["items"] = static_cast<double>(ms.size());
    log_bench::ReportLatencies(state, ms);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_Visibility)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DiskCommit)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    // The writer creates today's file with its first item; the runs need
    // the file, and that item in it, before they count rows.
    _db_log_System("visibility benchmark starts");
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!log_bench::fs::exists(env.TodayFile()) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log_bench::RowCounter rows(env.TodayFile());
    return rows.ok() && rows.WaitFor(1) >= 1;
  });
}
