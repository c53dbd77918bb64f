// Sustained load: 4 producer threads log through _db_log_Event at a given
// total rate (items/s, the first argument) for 10 s. With the second
// argument 1, forced writes compete with the writer for today's day file
// meanwhile:
//   - in this process, one _db_log_SystemForced every 20 ms, each timed;
//   - in another process (this program started again as a forced writer on
//     the same data directory), the same, timed there;
//   - `dbutil log write --forced` started every 250 ms (when dbutil is built).
//
// Counters:
//   produced, drops      calls made, and calls whose row never arrived
//                        (a full ring drops them)
//   backlog_ms           from the producers' last call until their last row
//                        was committed (readable by another connection); -1
//                        when rows were dropped
//   forced_p50_ms, forced_p99_ms, forced_max_ms, forced_failed
//                        the forced writes in this process
//   other_p50_ms, other_p99_ms, other_max_ms, other_failed
//                        those of the other process
//   dbutil_runs, dbutil_failed
//   peak_rss_mb          this process's peak resident size so far
//
// DB_UTILS_BENCH_LOAD_SECONDS changes the 10 s. The rates without forced
// writes run from low to high; the highest with drops=0 is the writer's
// sustained zero-drop rate on this machine. Every forced write's commit
// waits for the disk's flush and holds the file's write lock meanwhile, so
// the forced writes also take from the writer's time.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProducers = 4;
constexpr std::chrono::milliseconds kForcedEvery{20};
constexpr std::chrono::milliseconds kDbutilEvery{250};
constexpr const char* kText = "door contact opened";

log_bench::BenchEnvironment* g_env = nullptr;
std::string g_self;  // this program's path, to start the other process

double LoadSeconds() {
  const char* v = std::getenv("DB_UTILS_BENCH_LOAD_SECONDS");
  double s = v ? std::atof(v) : 0;
  return s > 0 ? s : 10;
}

double PeakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Forced writes every kForcedEvery until `until`; latencies in ms.
struct ForcedResult {
  std::vector<double> ms;
  long failed = 0;
};

ForcedResult ForcedWrites(Clock::time_point until, const char* who) {
  ForcedResult r;
  char note[96];
  auto next = Clock::now();
  for (long i = 0; Clock::now() < until; ++i) {
    std::snprintf(note, sizeof note, "forced %s %ld", who, i);
    auto t0 = Clock::now();
    const int ok = _db_log_SystemForced(note);
    r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (ok != 1) ++r.failed;
    next += kForcedEvery;
    std::this_thread::sleep_until(next);
  }
  return r;
}

// The other process: forced writes for `seconds`, then one line on stdout:
// "<count> <failed> <p50> <p99> <max>".
int RunForcedWriter(double seconds) {
  ForcedResult r = ForcedWrites(
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)), "other");
  std::printf("%zu %ld %.3f %.3f %.3f\n", r.ms.size(), r.failed, log_bench::QuantileOf(r.ms, 0.5),
              log_bench::QuantileOf(r.ms, 0.99), log_bench::QuantileOf(r.ms, 1.0));
  return 0;
}

void BM_SustainedLoad(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const bool withForced = state.range(1) != 0;
  const double seconds = LoadSeconds();
  log_bench::RowCounter rows(g_env->TodayFile());
  if (!rows.ok()) {
    state.SkipWithError("cannot read today's day file");
    return;
  }
  for (auto _ : state) {
    const int64_t base = rows.WaitFor(rows.Rows());  // whatever earlier runs left
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    // The other process starts first so that it overlaps the whole load.
    FILE* other = nullptr;
    if (withForced) {
      char command[PATH_MAX + 64];
      std::snprintf(command, sizeof command, "'%s' --forced-writer %.3f", g_self.c_str(), seconds);
      other = popen(command, "r");
    }

    std::vector<long> produced(kProducers, 0);
    std::vector<std::thread> producers;
    const double perThread = rate / kProducers;
    for (int t = 0; t < kProducers; ++t) {
      producers.emplace_back([&, t] {
        long i = 0;
        for (;; ++i) {
          const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / perThread));
          if (due >= until) break;
          const auto now = Clock::now();
          if (due > now + std::chrono::microseconds(100)) std::this_thread::sleep_until(due);
          _db_log_Event(static_cast<int>(i % 16), kText);
        }
        produced[static_cast<std::size_t>(t)] = i;
      });
    }
    ForcedResult here;
    std::thread forced([&] {
      if (withForced) here = ForcedWrites(until, "here");
    });
    std::atomic<long> dbutilRuns{0}, dbutilFailed{0};
    std::thread dbutil([&] {
      if (!withForced) return;
#ifdef BENCH_DBUTIL
      char line[PATH_MAX * 2 + 128];
      std::snprintf(line, sizeof line, "'%s' --data-dir '%s' log write --forced 'forced by dbutil' >/dev/null 2>&1",
                    BENCH_DBUTIL, g_env->data().c_str());
      for (auto next = Clock::now(); Clock::now() < until; next += kDbutilEvery) {
        const int status = std::system(line);
        ++dbutilRuns;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++dbutilFailed;
        std::this_thread::sleep_until(next + kDbutilEvery);
      }
#endif
    });
    for (auto& p : producers) p.join();
    const auto producedEnd = Clock::now();
    // Row counts while the writer catches up, to find when it had.
    std::vector<std::pair<Clock::time_point, int64_t>> samples;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      log_bench::RowCounter watch(g_env->TodayFile());
      do {  // at least once, however soon the writer is done
        samples.emplace_back(Clock::now(), watch.Rows());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      } while (sampling.load());
    });
    forced.join();
    dbutil.join();
    long otherCount = 0, otherFailed = 0;
    double otherP50 = 0, otherP99 = 0, otherMax = 0;
    if (withForced && (other == nullptr || std::fscanf(other, "%ld %ld %lf %lf %lf", &otherCount, &otherFailed,
                                                       &otherP50, &otherP99, &otherMax) != 5)) {
      otherFailed = -1;  // the other process did not report
    }
    if (other != nullptr) pclose(other);

    long madeCalls = 0;
    for (long p : produced) madeCalls += p;
    const int64_t forcedRows = static_cast<int64_t>(here.ms.size()) - here.failed + (otherCount - otherFailed) +
                               (dbutilRuns.load() - dbutilFailed.load());
    const int64_t expected = base + madeCalls + forcedRows;
    const int64_t written = rows.WaitFor(expected, std::chrono::microseconds(500), std::chrono::milliseconds(3000));
    const auto doneAt = Clock::now();
    sampling = false;
    sampler.join();
    // The first moment either reader saw every row.
    double backlogMs = -1;
    if (written >= expected) {
      auto when = doneAt;
      for (const auto& [at, count] : samples) {
        if (count >= expected) {
          when = std::min(when, at);
          break;
        }
      }
      backlogMs = std::max(0.0, std::chrono::duration<double, std::milli>(when - producedEnd).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(producedEnd - start).count());
    state.counters["produced"] = static_cast<double>(madeCalls);
    state.counters["drops"] = static_cast<double>(expected - written);
    state.counters["backlog_ms"] = backlogMs;
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
    if (!withForced) continue;
    log_bench::ReportLatencies(state, here.ms, "forced_");
    state.counters["forced_failed"] = static_cast<double>(here.failed);
    state.counters["other_p50_ms"] = otherP50;
    state.counters["other_p99_ms"] = otherP99;
    state.counters["other_max_ms"] = otherMax;
    state.counters["other_failed"] = static_cast<double>(otherFailed);
    state.counters["dbutil_runs"] = static_cast<double>(dbutilRuns.load());
    state.counters["dbutil_failed"] = static_cast<double>(dbutilFailed.load());
  }
}

}  // namespace

BENCHMARK(BM_SustainedLoad)
    ->ArgNames({"rate", "forced"})
    ->Args({100000, 0})->Args({150000, 0})->Args({200000, 0})->Args({250000, 0})->Args({300000, 0})
    ->Args({100000, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--forced-writer") return RunForcedWriter(std::atof(argv[2]));
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  g_self = self;
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    return true;
  });
}
