#include "log/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"

namespace db_utils {
namespace {

using Outcome = CLogQueue::TakeOutcome;
using db_test::fake_host::ClearTrace;
using db_test::fake_host::TraceLines;

constexpr int32_t kCell = CLogQueue::kCellSize;
constexpr int32_t kCapacity = CLogQueue::kCapacity;
constexpr int32_t kMarkerOffset = 2359140;

DB_LOG_ITEM MakeItem(int64_t producer, int64_t seq) {
  DB_LOG_ITEM item{};
  item.logNo = producer;
  item.logTime = seq;
  item.logType = static_cast<int32_t>(producer * 31 + seq);
  // A note derived from both numbers, so a torn or misplaced copy shows.
  for (size_t i = 0; i + 1 < sizeof item.logNote; ++i) {
    item.logNote[i] = static_cast<char>('A' + (producer + seq + static_cast<int64_t>(i)) % 26);
  }
  return item;
}

bool IsIntact(const DB_LOG_ITEM& item) {
  DB_LOG_ITEM expected = MakeItem(item.logNo, item.logTime);
  return std::memcmp(&expected, &item, sizeof item) == 0;
}

// Reserve + copy + Commit, as the log store's producer does.
bool Push(CLogQueue& q, int64_t seq, int64_t producer = 0) {
  std::byte* payload = q.Reserve();
  if (payload == nullptr) return false;
  DB_LOG_ITEM item = MakeItem(producer, seq);
  std::memcpy(payload, &item, sizeof item);
  return q.Commit() == 1;
}

// Take + copy out + Release; returns the sequence number of the item.
int64_t Pop(CLogQueue& q) {
  CLogQueue::TakeResult taken = q.Take();
  EXPECT_EQ(taken.outcome, Outcome::kCell);
  if (taken.outcome != Outcome::kCell) return -1;
  DB_LOG_ITEM item;
  std::memcpy(&item, taken.payload, sizeof item);
  EXPECT_TRUE(IsIntact(item));
  q.Release();
  return item.logTime;
}

void FillRing(CLogQueue& q) {
  for (int64_t seq = 0; seq < CLogQueue::kMaxCells; ++seq) ASSERT_TRUE(Push(q, seq));
}

void ExpectEmpty(const CLogQueue& q) {
  EXPECT_EQ(q.writePos(), 0);
  EXPECT_EQ(q.readPos(), kCapacity);
  EXPECT_EQ(q.reservedSize(), -1);
  EXPECT_EQ(q.heldSize(), -1);
}

// Waits until the consumer has found nothing to take and waits for a signal;
// false when it does not get there within the deadline.
bool ConsumerWaits(const CLogQueue& q) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!q.consumerWaiting()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Stops the queue if the test outlives its deadline, so that a Take that
// would wait forever on a broken ring fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(CLogQueue& q)
      : thread_([this, &q] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
            ADD_FAILURE() << "Take waited although a cell should have been available";
            q.Stop();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Single-threaded cases on one queue.
class LogQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(q.hasStorage());
    ClearTrace();
  }

  CLogQueue q;
  Watchdog watchdog{q};
};

TEST_F(LogQueueTest, FirstCellStartsTwelveBytesIntoTheRingAndDrainingRestartsAtZero) {
  ExpectEmpty(q);
  std::byte* payload = q.Reserve();
  EXPECT_EQ(payload, q.ringData() + 12);
  EXPECT_EQ(q.reservedSize(), 152);
  EXPECT_EQ(q.readPos(), kCapacity);  // nothing committed yet
  DB_LOG_ITEM item = MakeItem(0, 0);
  std::memcpy(payload, &item, sizeof item);
  ASSERT_EQ(q.Commit(), 1);
  EXPECT_EQ(q.readPos(), 0);
  EXPECT_EQ(q.writePos(), kCell);
  EXPECT_EQ(q.wordAt(0), 164);

  ASSERT_TRUE(Push(q, 1));
  ASSERT_TRUE(Push(q, 2));

  CLogQueue::TakeResult taken = q.Take();
  ASSERT_EQ(taken.outcome, Outcome::kCell);
  EXPECT_EQ(taken.payload, q.ringData() + 12);
  EXPECT_EQ(taken.payloadLength, 152);
  EXPECT_EQ(q.wordAt(4), 0);  // the cell's two header words
  EXPECT_EQ(q.wordAt(8), 0);
  EXPECT_EQ(q.heldSize(), 164);
  q.Release();
  EXPECT_EQ(q.readPos(), kCell);

  EXPECT_EQ(Pop(q), 1);
  EXPECT_EQ(Pop(q), 2);
  ExpectEmpty(q);
  // After draining, the next cell goes back to offset 0.
  EXPECT_EQ(q.Reserve(), q.ringData() + 12);
}

TEST_F(LogQueueTest, HoldsExactly14385CellsThenDrainsInOrder) {
  FillRing(q);
  EXPECT_EQ(q.writePos(), kMarkerOffset);
  EXPECT_EQ(q.readPos(), 0);
  ASSERT_EQ(q.Reserve(), nullptr);
  for (int64_t seq = 0; seq < CLogQueue::kMaxCells; ++seq) ASSERT_EQ(Pop(q), seq);
  ExpectEmpty(q);
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(LogQueueTest, WrapMarkerSendsBothSidesBackToOffsetZero) {
  FillRing(q);
  ASSERT_EQ(Pop(q), 0);  // frees the cell at offset 0
  ASSERT_EQ(q.readPos(), kCell);

  std::byte* payload = q.Reserve();
  EXPECT_EQ(q.wordAt(kMarkerOffset), -1);
  EXPECT_EQ(payload, q.ringData() + 12);
  EXPECT_EQ(q.writePos(), 0);
  DB_LOG_ITEM item = MakeItem(0, CLogQueue::kMaxCells);
  std::memcpy(payload, &item, sizeof item);
  ASSERT_EQ(q.Commit(), 1);

  // The producer is right behind the consumer again: full after the wrap.
  EXPECT_EQ(q.writePos(), kCell);
  EXPECT_EQ(q.readPos(), kCell);
  ASSERT_EQ(q.Reserve(), nullptr);

  for (int64_t seq = 1; seq < CLogQueue::kMaxCells - 1; ++seq) ASSERT_EQ(Pop(q), seq);
  ASSERT_EQ(q.readPos(), kMarkerOffset - kCell);
  ASSERT_EQ(Pop(q), CLogQueue::kMaxCells - 1);
  EXPECT_EQ(q.readPos(), 0);  // followed the marker

  CLogQueue::TakeResult taken = q.Take();
  ASSERT_EQ(taken.outcome, Outcome::kCell);
  EXPECT_EQ(taken.payload, q.ringData() + 12);
  q.Release();
  ExpectEmpty(q);
}

TEST_F(LogQueueTest, CommitWakesConsumerThatCaughtUpWithAnOutstandingReservation) {
  ASSERT_TRUE(Push(q, 0));
  ASSERT_EQ(q.Take().outcome, Outcome::kCell);
  std::byte* payload = q.Reserve();
  ASSERT_EQ(payload, q.ringData() + kCell + 12);
  q.Release();
  // Caught up with the cell being filled: not empty, nothing to take.
  EXPECT_EQ(q.readPos(), kCell);
  EXPECT_EQ(q.writePos(), kCell);

  auto taken = std::async(std::launch::async, [this] { return q.Take(); });
  ASSERT_TRUE(ConsumerWaits(q));
  EXPECT_NE(taken.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  DB_LOG_ITEM item = MakeItem(0, 1);
  std::memcpy(payload, &item, sizeof item);
  ASSERT_EQ(q.Commit(), 1);
  CLogQueue::TakeResult result = taken.get();
  ASSERT_EQ(result.outcome, Outcome::kCell);
  EXPECT_EQ(result.payload, payload);
  DB_LOG_ITEM out;
  std::memcpy(&out, result.payload, sizeof out);
  EXPECT_EQ(out.logTime, 1);
  q.Release();
  ExpectEmpty(q);
}

// Calls made out of order, or into a full ring, change nothing.
struct MisuseCase {
  const char* name;
  std::function<void(CLogQueue&)> setup;
  std::function<bool(CLogQueue&)> refused;  // the call; true when it was refused
  std::vector<std::string> trace;
  friend void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }
};

class LogQueueMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(LogQueueMisuseTest, IsRefusedAndChangesNothing) {
  const MisuseCase& c = GetParam();
  CLogQueue q;
  Watchdog watchdog(q);
  ASSERT_TRUE(q.hasStorage());
  c.setup(q);
  ClearTrace();
  const int32_t write = q.writePos(), read = q.readPos();
  const int32_t reserved = q.reservedSize(), held = q.heldSize();

  EXPECT_TRUE(c.refused(q));

  EXPECT_EQ(q.writePos(), write);
  EXPECT_EQ(q.readPos(), read);
  EXPECT_EQ(q.reservedSize(), reserved);
  EXPECT_EQ(q.heldSize(), held);
  EXPECT_EQ(TraceLines(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    LogQueue, LogQueueMisuseTest,
    ::testing::Values(
        MisuseCase{"ReserveIntoFullRing", [](CLogQueue& q) { FillRing(q); },
                   [](CLogQueue& q) { return q.Reserve() == nullptr; }, {}},
        MisuseCase{"ReserveWhileReserved",
                   [](CLogQueue& q) {
                     Push(q, 0);
                     ASSERT_NE(q.Reserve(), nullptr);
                   },
                   [](CLogQueue& q) { return q.Reserve() == nullptr; },
                   {"return Fail!! nsize : 164, Buffer : 2359296"}},
        MisuseCase{"CommitWithoutReservation", [](CLogQueue& q) { Push(q, 0); },
                   [](CLogQueue& q) { return q.Commit() == 0; }, {}},
        MisuseCase{"TakeWhileHolding",
                   [](CLogQueue& q) {
                     Push(q, 0);
                     Push(q, 1);
                     ASSERT_EQ(q.Take().outcome, Outcome::kCell);
                   },
                   [](CLogQueue& q) {
                     CLogQueue::TakeResult r = q.Take();
                     return r.outcome == Outcome::kRefused && r.payload == nullptr;
                   },
                   {}},
        MisuseCase{"ReleaseWithoutHolding", [](CLogQueue& q) { Push(q, 0); },
                   [](CLogQueue& q) {
                     q.Release();
                     return true;
                   },
                   {}}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

TEST_F(LogQueueTest, ReservationSurvivesTheRefusedSecondReserve) {
  std::byte* first = q.Reserve();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(q.Reserve(), nullptr);
  ASSERT_EQ(q.Commit(), 1);
  CLogQueue::TakeResult taken = q.Take();
  ASSERT_EQ(taken.outcome, Outcome::kCell);
  EXPECT_EQ(taken.payload, first);
}

TEST_F(LogQueueTest, StopHandsOutRemainingCellsBeforeTheStopResult) {
  for (int64_t seq = 0; seq < 3; ++seq) ASSERT_TRUE(Push(q, seq));
  q.Stop();
  ASSERT_TRUE(Push(q, 3));  // a late commit does not clear the stop
  for (int64_t seq = 0; seq < 4; ++seq) EXPECT_EQ(Pop(q), seq);
  EXPECT_EQ(q.Take().outcome, Outcome::kStopped);
  EXPECT_EQ(q.Take().outcome, Outcome::kStopped);
}

// TryTake is what the writer gathers a batch with: never waiting, it hands
// out the committed cells in order, then says "empty" (or "stopped").
TEST_F(LogQueueTest, TryTakeHandsOutWhatIsQueuedWithoutWaiting) {
  EXPECT_EQ(q.TryTake().outcome, Outcome::kEmpty);
  for (int64_t seq = 0; seq < 3; ++seq) ASSERT_TRUE(Push(q, seq));
  ASSERT_NE(q.Reserve(), nullptr);  // an outstanding reservation is not a cell
  for (int64_t seq = 0; seq < 3; ++seq) {
    CLogQueue::TakeResult taken = q.TryTake();
    ASSERT_EQ(taken.outcome, Outcome::kCell);
    EXPECT_EQ(q.TryTake().outcome, Outcome::kRefused);  // one cell held at a time
    DB_LOG_ITEM item;
    std::memcpy(&item, taken.payload, sizeof item);
    EXPECT_EQ(item.logTime, MakeItem(0, seq).logTime);
    q.Release();
  }
  EXPECT_EQ(q.TryTake().outcome, Outcome::kEmpty);
  ASSERT_EQ(q.Commit(), 1);
  q.Stop();
  EXPECT_EQ(q.TryTake().outcome, Outcome::kCell);  // still handed out after Stop
  q.Release();
  EXPECT_EQ(q.TryTake().outcome, Outcome::kStopped);
}

TEST_F(LogQueueTest, NewQueueTakeWaitsUntilStop) {
  auto taken = std::async(std::launch::async, [this] { return q.Take(); });
  ASSERT_TRUE(ConsumerWaits(q));
  EXPECT_NE(taken.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  q.Stop();
  EXPECT_EQ(taken.get().outcome, Outcome::kStopped);
}

// Producers serialised by one lock (as the log store's critical section does)
// against one consumer that pauses at times until the ring has overflowed, so
// the ring fills, drops items and wraps. Every committed item must arrive
// once, intact, and in each producer's order.
TEST(LogQueueStressTest, EveryCommittedItemArrivesOnceInProducerOrder) {
  constexpr int kProducers = 8;
  constexpr int64_t kPerProducer = 15000;
  constexpr int64_t kPauseEvery = 20000;

  CLogQueue q;
  ASSERT_TRUE(q.hasStorage());
  std::mutex producerLock;
  std::atomic<int64_t> drops{0};
  std::atomic<int64_t> committedTotal{0};
  std::atomic<int64_t> receivedTotal{0};
  std::atomic<bool> producersDone{false};
  std::vector<std::vector<int64_t>> committed(kProducers);
  std::vector<std::vector<int64_t>> received(kProducers);
  std::atomic<bool> corrupt{false};

  std::thread consumer([&] {
    for (;;) {
      CLogQueue::TakeResult taken = q.Take();
      if (taken.outcome == Outcome::kStopped) return;
      if (taken.outcome != Outcome::kCell || taken.payloadLength != 152) {
        corrupt = true;
        return;
      }
      DB_LOG_ITEM item;
      std::memcpy(&item, taken.payload, sizeof item);
      q.Release();
      if (!IsIntact(item) || item.logNo < 0 || item.logNo >= kProducers) {
        corrupt = true;
        return;
      }
      received[static_cast<size_t>(item.logNo)].push_back(item.logTime);
      int64_t n = receivedTotal.fetch_add(1) + 1;
      if (n > kProducers * kPerProducer) {  // handing out cells twice
        corrupt = true;
        return;
      }
      if (n % kPauseEvery == 0) {
        // Slow consumer: hold back until the ring has overflowed.
        int64_t before = drops.load();
        while (drops.load() == before && !producersDone.load()) std::this_thread::yield();
      }
    }
  });

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int64_t seq = 0; seq < kPerProducer; ++seq) {
        bool ok;
        {
          std::lock_guard<std::mutex> lock(producerLock);
          ok = Push(q, seq, p);
        }
        if (ok) {
          committed[static_cast<size_t>(p)].push_back(seq);
          committedTotal.fetch_add(1);
        } else {
          drops.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : producers) t.join();
  producersDone = true;
  // Stop only once everything committed has been taken: a consumer woken by
  // Stop ends at once. The deadline only turns a ring that lost
  // cells into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (receivedTotal.load() < committedTotal.load() && !corrupt.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  q.Stop();
  consumer.join();

  ASSERT_FALSE(corrupt.load());
  ASSERT_EQ(receivedTotal.load(), committedTotal.load()) << "committed items never arrived";
  EXPECT_GT(drops.load(), 0);  // the pauses overflowed the ring
  EXPECT_EQ(committedTotal.load() + drops.load(), kProducers * kPerProducer);
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(received[static_cast<size_t>(p)], committed[static_cast<size_t>(p)])
        << "producer " << p;
  }
  EXPECT_EQ(q.readPos(), kCapacity);
  EXPECT_EQ(q.writePos(), 0);
}

}  // namespace
}  // namespace db_utils
