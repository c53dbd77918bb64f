// How long after a log call another connection can read the row: one thread
// logs through _db_log_Event at the benchmark's rate (items/s) for 5 s while
// a reader on its own SQLite connection follows today's row count as fast
// as it can (sqlite_sequence; rows arrive in logNo order, so the count says
// which items are readable). Each item's latency runs from just before its
// call to the first poll that sees its row.
//
// Counters: p50_ms, p99_ms, max_ms over the items of the run; items.
// DB_UTILS_BENCH_VISIBILITY_SECONDS changes the 5 s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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
    state.counters["p50_ms"] = log_bench::QuantileOf(ms, 0.5);
    state.counters["p99_ms"] = log_bench::QuantileOf(ms, 0.99);
    state.counters["max_ms"] = log_bench::QuantileOf(ms, 1.0);
  }
}

}  // namespace

BENCHMARK(BM_Visibility)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    return true;
  });
}
