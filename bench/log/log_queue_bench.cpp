// Cost of one item through the log queue: the producer's Reserve, 152-byte
// copy and Commit, and the consumer's Take and Release.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "db_utils/host_services.h"
#include "log/log_queue.h"

// The queue's only host service. The benchmark is its own host, so it links
// without the host's library; no case here reserves twice, so it stays silent.
extern "C" void _host_util_Trace(const char*, ...) {}

namespace {

using db_utils::CLogQueue;

// Producer side alone, into a ring that a bulk drain keeps from filling.
void BM_ProduceOne(benchmark::State& state) {
  CLogQueue q;
  DB_LOG_ITEM item{};
  int inRing = 0;
  for (auto _ : state) {
    std::byte* payload = q.Reserve();
    std::memcpy(payload, &item, sizeof item);
    q.Commit();
    if (++inRing == CLogQueue::kMaxCells) {
      state.PauseTiming();
      for (; inRing > 0; --inRing) {
        q.Take();
        q.Release();
      }
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ProduceOne);

// One item in and out on the same thread.
void BM_RoundTrip(benchmark::State& state) {
  CLogQueue q;
  DB_LOG_ITEM item{};
  for (auto _ : state) {
    std::memcpy(q.Reserve(), &item, sizeof item);
    q.Commit();
    CLogQueue::TakeResult taken = q.Take();
    std::memcpy(&item, taken.payload, sizeof item);
    q.Release();
  }
  benchmark::DoNotOptimize(item);
}
BENCHMARK(BM_RoundTrip);

// A producer thread against a consumer thread (the writer's shape); items
// that find the ring full are dropped and counted.
void BM_ProducerAgainstConsumer(benchmark::State& state) {
  CLogQueue q;
  std::thread consumer([&q] {
    DB_LOG_ITEM item;
    for (;;) {
      CLogQueue::TakeResult taken = q.Take();
      if (taken.outcome != CLogQueue::TakeOutcome::kCell) return;
      std::memcpy(&item, taken.payload, sizeof item);
      q.Release();
    }
  });
  DB_LOG_ITEM item{};
  int64_t dropped = 0;
  for (auto _ : state) {
    std::byte* payload = q.Reserve();
    if (payload == nullptr) {
      ++dropped;
      continue;
    }
    std::memcpy(payload, &item, sizeof item);
    q.Commit();
  }
  q.Stop();
  consumer.join();
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_ProducerAgainstConsumer)->UseRealTime();

}  // namespace
