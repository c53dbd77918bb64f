// Bookmark calls from several threads share one store: each call is a
// whole unit of work, so none fails and no row is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bookmark_fixture.h"

using namespace mark_test;

TEST_F(BookmarkStore, CallsFromSeveralThreadsAreSerialised) {
  constexpr int kThreads = 4;
  constexpr int kInsertsEach = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string name = "cam" + std::to_string(t);
      OwnedList list;
      for (int i = 0; i < kInsertsEach; ++i) {
        DB_MARK_ITEM item = Item(name, i + 1);
        if (_db_mark_Insert(&item) != 1) ++failures;
        DB_MARK_QUERY query = Query(name);
        if (_db_mark_Search(&query, list.get()) != 1 || list->count != static_cast<uint32_t>(i + 1)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}
