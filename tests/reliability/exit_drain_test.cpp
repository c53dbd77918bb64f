// Items queued just before _db_utils_Exit are written by the writer's drain,
// whatever the writer was doing when Exit stopped the queue: still opening
// its day file, waiting for an item, or just woken for one.
#include <thread>

#include "store_fixture.h"

namespace reliability {
namespace {

class ExitDrain : public StoreFixture {};

TEST_F(ExitDrain, ItemsQueuedRightBeforeExitAreAllWritten) {
  constexpr int kCycles = 30;
  int expected = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(_db_utils_Init(), 1);
    // Odd cycles give the writer time to reach its wait for an item, so
    // the stop meets a writer that has just been woken by the last commit.
    if (cycle % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int items = 1 + cycle % 3;
    for (int i = 0; i < items; ++i) {
      std::string note = "cycle " + std::to_string(cycle) + " item " + std::to_string(i);
      ASSERT_EQ(_db_log_System(note.c_str()), 1);
    }
    expected += items;
    _db_utils_Exit();
    auto count = QueryColumn(Today(), "SELECT count(*) FROM Log_Table");
    ASSERT_EQ(count, std::vector<std::string>{std::to_string(expected)}) << "cycle " << cycle;
  }
  EXPECT_EQ(TraceCount("discarded"), 0);
}

}  // namespace
}  // namespace reliability
