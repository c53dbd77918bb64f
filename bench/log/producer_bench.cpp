// What one _db_log_Event call costs its caller while the writer thread runs,
// from 1 and from 8 threads, against a baseline made of the same work done
// the plainest way: the same note formatting and clock read, then a 164-byte
// copy into an array of cells under one std::mutex (no consumer).
//
// One iteration is a batch of kBatchCalls calls shared among the threads, so
// a batch always fits the ring (14,385 cells) and the full-ring drop path is
// never what is measured. After each library batch the benchmark waits,
// outside the measured time, until the writer has put the whole batch into
// today's day file; the next batch therefore starts on an empty ring with
// the writer waiting. Every call is timed on its own with the steady clock
// into a per-thread vector; the counters give the median and the 99th
// percentile over all calls of a run (median_ns, p99_ns), the clock's own
// cost per timed call (clock_ns, included in both figures), the ratios to
// the baseline at the same thread count (x_base_median, x_base_p99; the
// baseline runs first) and the items lost (drops: calls made less rows
// written once the writer is idle; 0 expected).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatchCalls = 10000;
constexpr int kBatches = 10;  // iterations per run
constexpr const char* kText = "door contact opened";

log_bench::BenchEnvironment* g_env = nullptr;
double g_clockNs = 0;  // median cost of one timed empty region

struct Percentiles {
  double median = 0;
  double p99 = 0;
};

// Per thread count: the baseline's figures of each run so far.
std::map<int, std::vector<Percentiles>> g_baseline;

Percentiles Summarise(std::vector<int64_t>& samples) {
  Percentiles p;
  if (samples.empty()) return p;
  auto at = [&](double q) {
    auto k = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    return static_cast<double>(samples[k]);
  };
  p.median = at(0.50);
  p.p99 = at(0.99);
  return p;
}

double MeasureClockNs() {
  std::vector<int64_t> samples(200000);
  for (auto& s : samples) {
    auto t0 = Clock::now();
    auto t1 = Clock::now();
    s = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
  }
  return Summarise(samples).median;
}

// Threads that run one batch of calls per iteration, each call timed.
// The pool's threads live for one benchmark run.
class CallPool {
 public:
  using Call = std::function<void(int thread, int index)>;

  CallPool(int threads, int callsPerThread, int batches, Call call)
      : callsPerThread_(callsPerThread), call_(std::move(call)),
        barrier_(threads + 1), samples_(static_cast<std::size_t>(threads)) {
    for (auto& s : samples_) s.reserve(static_cast<std::size_t>(callsPerThread) * batches);
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this, t] { Work(t); });
  }
  ~CallPool() {
    stop_ = true;
    barrier_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs one batch on every thread; its wall time in seconds.
  double RunBatch() {
    barrier_.arrive_and_wait();  // start
    auto t0 = Clock::now();
    barrier_.arrive_and_wait();  // all threads done
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  std::vector<int64_t> AllSamples() {
    std::vector<int64_t> all;
    for (auto& s : samples_) all.insert(all.end(), s.begin(), s.end());
    return all;
  }

 private:
  void Work(int thread) {
    std::vector<int64_t>& out = samples_[static_cast<std::size_t>(thread)];
    for (;;) {
      barrier_.arrive_and_wait();
      if (stop_) return;
      for (int i = 0; i < callsPerThread_; ++i) {
        auto t0 = Clock::now();
        call_(thread, i);
        auto t1 = Clock::now();
        out.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
      }
      barrier_.arrive_and_wait();
    }
  }

  const int callsPerThread_;
  const Call call_;
  std::barrier<> barrier_;
  std::vector<std::vector<int64_t>> samples_;
  std::vector<std::thread> workers_;
  bool stop_ = false;  // written before the start barrier, read after it
};

void ReportPercentiles(benchmark::State& state, const Percentiles& p) {
  state.counters["median_ns"] = p.median;
  state.counters["p99_ns"] = p.p99;
  state.counters["clock_ns"] = g_clockNs;
}

// The baseline ring: cells of the same size, a write index, one mutex.
struct BaselineRing {
  static constexpr int kCells = 14385;
  static constexpr int kCellSize = 164;
  static constexpr int kHeaderSize = 12;

  std::mutex mutex;
  std::unique_ptr<unsigned char[]> cells{new unsigned char[kCells * kCellSize]()};
  int writeIndex = 0;

  void Put(const DB_LOG_ITEM& item) {
    std::lock_guard<std::mutex> lock(mutex);
    unsigned char* cell = cells.get() + writeIndex * kCellSize;
    const int32_t header[3] = {kCellSize, 0, 0};
    std::memcpy(cell, header, sizeof header);
    std::memcpy(cell + kHeaderSize, &item, sizeof item);
    writeIndex = writeIndex + 1 == kCells ? 0 : writeIndex + 1;
  }
};

void BaselineCall(BaselineRing& ring, int channel) {
  DB_LOG_ITEM item{};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  item.logTime = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  item.logType = 4;
  std::snprintf(item.logNote, sizeof item.logNote, "Channel%2d - %s", channel + 1, kText);
  ring.Put(item);
}

void BM_Baseline(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  BaselineRing ring;
  CallPool pool(threads, kBatchCalls / threads, kBatches,
                [&](int, int i) { BaselineCall(ring, i % 16); });
  for (auto _ : state) state.SetIterationTime(pool.RunBatch());
  std::vector<int64_t> samples = pool.AllSamples();
  Percentiles p = Summarise(samples);
  g_baseline[threads].push_back(p);
  ReportPercentiles(state, p);
  state.SetItemsProcessed(static_cast<int64_t>(samples.size()));
}

void BM_LogEvent(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  log_bench::RowCounter rows(g_env->TodayFile());
  if (!rows.ok()) {
    state.SkipWithError("cannot read today's day file");
    return;
  }
  int64_t expected = rows.WaitFor(rows.Rows());  // whatever earlier runs left
  const int perThread = kBatchCalls / threads;
  int64_t failedCalls = 0;
  std::mutex failedMutex;
  CallPool pool(threads, perThread, kBatches, [&](int, int i) {
    if (_db_log_Event(i % 16, kText) != 1) {
      std::lock_guard<std::mutex> lock(failedMutex);
      ++failedCalls;
    }
  });
  for (auto _ : state) {
    state.SetIterationTime(pool.RunBatch());
    expected += static_cast<int64_t>(perThread) * threads;
    // Unmeasured: let the writer drain the batch so that the next one
    // starts on an empty ring.
    rows.WaitFor(expected);
  }
  const int64_t written = rows.WaitFor(expected);
  std::vector<int64_t> samples = pool.AllSamples();
  Percentiles p = Summarise(samples);
  ReportPercentiles(state, p);
  state.counters["drops"] = static_cast<double>(expected - written);
  state.counters["failed_calls"] = static_cast<double>(failedCalls);
  std::vector<double> baseMedian;
  std::vector<double> baseP99;
  for (const Percentiles& b : g_baseline[threads]) {
    baseMedian.push_back(b.median);
    baseP99.push_back(b.p99);
  }
  if (!baseMedian.empty()) {
    state.counters["x_base_median"] = p.median / log_bench::MedianOf(baseMedian);
    state.counters["x_base_p99"] = p.p99 / log_bench::MedianOf(baseP99);
  }
  state.SetItemsProcessed(static_cast<int64_t>(samples.size()));
}

}  // namespace

// The baseline first, so that the library's runs can be compared with it.
BENCHMARK(BM_Baseline)->Arg(1)->Arg(8)->Iterations(kBatches)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogEvent)->Arg(1)->Arg(8)->Iterations(kBatches)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    g_clockNs = MeasureClockNs();
    return true;
  });
}
