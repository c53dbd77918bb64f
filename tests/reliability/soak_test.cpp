// Load and soak: first the writer's sustained rate is measured (8 threads
// flooding for a moment), then 8 producers log at that rate (less a margin,
// DB_UTILS_SOAK_LOAD, default 0.5) for DB_UTILS_SOAK_SECONDS (default 8)
// while other threads search the log, log in and out, and insert and
// search bookmarks. The rate is capped at what the ring rides out through a
// stall of the disk of 2.5 s (14,385 cells in 2.5 s, about 5,750 items/s):
// the writer commits at synchronous FULL, so a commit lasts as long as the
// disk's flush, and on a shared or virtual disk under load the writer has
// been seen held for seconds; the writer's top rates are measured by
// bench/log, not here. Afterwards: no item was dropped ("InsBuffer Full"
// never traced), every producer's items are in the day file complete and
// in order, and the resident memory after warm-up and at the end differ by
// little.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "db_utils/host_services.h"
#include "store_fixture.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

double EnvNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  double d = v ? std::atof(v) : 0;
  return d > 0 ? d : fallback;
}

class Soak : public StoreFixture {
 protected:
  // The clock stays pinned on the fixture's day (every stamp one microsecond
  // after the last), so every item lands in Today() however long the soak
  // runs and whenever it starts; rates are measured on the steady clock.
  void SetUp() override { ASSERT_EQ(_db_utils_Init(), 1); }
  long MaxLogNo() {
    auto v = QueryColumn(Today(), "SELECT coalesce(max(logNo), 0) FROM Log_Table");
    return v.empty() ? 0 : std::atol(v[0].c_str());
  }
  static constexpr int kProducers = 8;
};

TEST_F(Soak, ProducersAtTheSustainedRateLoseNothingAndMemoryStaysFlat) {
  const double seconds = EnvNumber("DB_UTILS_SOAK_SECONDS", 8);
  const double load = EnvNumber("DB_UTILS_SOAK_LOAD", 0.5);

  // 1. The sustained rate: rows written per second while 8 threads flood.
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flooders;
  for (int t = 0; t < kProducers; ++t) {
    flooders.emplace_back([&] {
      while (flooding.load()) _db_log_System("measuring the writer");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the ring fills
  long before = MaxLogNo();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long after = MaxLogNo();
  double measured = (after - before) / std::chrono::duration<double>(Clock::now() - t0).count();
  flooding = false;
  for (auto& t : flooders) t.join();
  // Let the ring drain before the soak starts.
  for (long last = -1, now = MaxLogNo(); now != last; last = now, now = MaxLogNo()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_GT(measured, 0);
  constexpr double kRingCells = 14385;
  constexpr double kDiskStallSeconds = 2.5;
  const double rate = std::min(measured * load, kRingCells / kDiskStallSeconds);
  const double perThread = rate / kProducers;
  fh::ClearTrace();

  // 2. The soak.
  std::atomic<bool> running{true};
  std::vector<long> sent(kProducers, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kProducers; ++t) {
    threads.emplace_back([&, t] {
      auto start = Clock::now();
      char note[64];
      for (long seq = 0; running.load(); ++seq) {
        auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seq / perThread));
        std::this_thread::sleep_until(due);
        std::snprintf(note, sizeof note, "p%d %ld", t, seq);
        _db_log_System(note);
        sent[static_cast<std::size_t>(t)] = seq + 1;
      }
    });
  }
  std::atomic<long> searches{0}, logins{0}, bookmarks{0};
  std::atomic<int> failures{0};
  CALTIME today{};
  _host_time_NowLocal(&today, 0);
  threads.emplace_back([&] {
    DB_LOG_LIST list{};
    while (running.load()) {
      DB_LOG_QUERY q{};
      q.date = today;
      q.pageSize = 100;
      q.logNoFrom = std::max<long>(1, MaxLogNo() - 200);
      q.logNoTo = INT64_MAX;
      std::strcpy(q.logNote, "p3");
      if (_db_log_Search(&q, &list, nullptr) != 1) ++failures;
      ++searches;
    }
    DB_LOG_QUERY none{};
    none.date = today;
    none.logNo = -1;  // matches nothing: hands the items back
    _db_log_Search(&none, &list, nullptr);
  });
  threads.emplace_back([&] {
    DB_USER_QUERY admin{};
    std::strcpy(admin.usUser, "admin");
    std::strcpy(admin.usPassword, "tolbe");
    while (running.load()) {
      if (_db_user_Login(1, &admin) != 1 || _db_user_Login(0, nullptr) != 1) ++failures;
      ++logins;
    }
  });
  threads.emplace_back([&] {
    MarkList found;
    for (long i = 0; running.load(); ++i) {
      DB_MARK_ITEM m{};
      m.bmTime = i + 1;
      std::strcpy(m.bmName, "soak");
      if (_db_mark_Insert(&m) != 1) ++failures;
      DB_MARK_QUERY q{};
      std::strcpy(q.bmName, "soak");
      q.timeFrom = i > 100 ? i - 100 : 0;
      if (_db_mark_Search(&q, &found.list) != 1) ++failures;
      ++bookmarks;
    }
  });

  const auto warmUp = std::chrono::duration<double>(std::min(2.0, seconds / 4));
  std::this_thread::sleep_for(warmUp);
  const std::size_t rssWarm = ResidentBytes();
  std::this_thread::sleep_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds) - warmUp));
  const std::size_t rssEnd = ResidentBytes();
  running = false;
  for (auto& t : threads) t.join();
  _db_utils_Exit();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TraceCount("InsBuffer Full"), 0) << "the writer fell behind the producers";
  // Every producer's items, complete and in order.
  std::vector<long> next(kProducers, 0);
  long outOfOrder = 0;
  for (const std::string& note : QueryColumn(Today(), "SELECT logNote FROM Log_Table WHERE logNote LIKE 'p_ %' ORDER BY logNo")) {
    int t = 0;
    long seq = 0;
    if (std::sscanf(note.c_str(), "p%d %ld", &t, &seq) != 2 || t < 0 || t >= kProducers) continue;
    if (seq != next[static_cast<std::size_t>(t)]) ++outOfOrder;
    next[static_cast<std::size_t>(t)] = seq + 1;
  }
  long total = 0;
  for (int t = 0; t < kProducers; ++t) {
    EXPECT_EQ(next[static_cast<std::size_t>(t)], sent[static_cast<std::size_t>(t)]) << "producer " << t;
    total += sent[static_cast<std::size_t>(t)];
  }
  EXPECT_EQ(outOfOrder, 0);
  const long growth = static_cast<long>(rssEnd) - static_cast<long>(rssWarm);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine (up to 256 MB), so the
  // resident size grows by design; it reports real leaks itself at exit.
  (void)growth;
#else
  EXPECT_LT(growth, 16L * 1024 * 1024) << "resident memory grew during the soak";
#endif
  std::printf("soak: writer sustained %.0f rows/s; produced %ld items at %.0f/s for %.0f s from %d threads "
              "with %ld searches, %ld login/logout pairs, %ld bookmark insert+search; RSS %.1f MB after "
              "warm-up, %.1f MB at the end\n",
              measured, total, rate, seconds, kProducers, searches.load(), logins.load(), bookmarks.load(),
              rssWarm / 1048576.0, rssEnd / 1048576.0);
}

}  // namespace
}  // namespace reliability
