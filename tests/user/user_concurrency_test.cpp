// Account calls from several threads at once, through the exports.
#include <thread>

#include "user_fixture.h"

namespace user_test {
namespace {

// Accounts calls from several threads share one slot and one row buffer;
// the store serialises them.
TEST_F(UserStoreTest, ConcurrentCallsAreSerialised) {
  Init();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        DB_USER_ITEM item = Account(("t" + std::to_string(t)).c_str(), "pw");
        EXPECT_EQ(_db_user_Insert(&item), 1);
        HostList host;
        DB_USER_QUERY q = Query(item.usUser, "pw");
        EXPECT_EQ(_db_user_Search(&q, &host.list), 1);
        EXPECT_EQ(host.list.count, static_cast<uint32_t>(i + 1));
        DB_USER_QUERY admin = Query("admin", "tolbe");
        EXPECT_EQ(_db_user_Login(1, &admin), 1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(RowCount(), 1u + kThreads * kPerThread);
}

}  // namespace
}  // namespace user_test
