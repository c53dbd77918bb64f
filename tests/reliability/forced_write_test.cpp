// Forced writes while the writer is busy: producers keep the ring full, so
// the writer commits one batch after another and holds today's write lock
// almost all the time. Forced writes in the host's own process and from
// another process (`dbutil log write --forced`) still all succeed, since the
// writer lets waiting forced writes in between two batches, and every
// forced row is in the log.
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "store_fixture.h"

namespace reliability {
namespace {

class ForcedWrites : public StoreFixture {};

TEST_F(ForcedWrites, SucceedWhileTheWriterIsBusyFromThisProcessAndAnother) {
  const fs::path dbutil = db_test::BuildDir() / "bin" / "dbutil";
  if (!fs::exists(dbutil)) GTEST_SKIP() << "dbutil is not built (DB_UTILS_BUILD_TOOLS=OFF)";
  fh::Unfreeze();  // the other process writes today's file by the real clock
  ASSERT_EQ(_db_utils_Init(), 1);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      while (flooding.load()) _db_log_System("keeping the writer busy");
    });
  }

  constexpr int kInProcess = 40;
  constexpr int kOtherProcess = 4;
  std::vector<std::string> expected;
  int failedHere = 0;
  for (int i = 0; i < kInProcess; ++i) {
    expected.push_back("forced here " + std::to_string(i));
    failedHere += _db_log_SystemForced(expected.back().c_str()) == 1 ? 0 : 1;
  }
  int failedThere = 0;
  for (int i = 0; i < kOtherProcess; ++i) {
    expected.push_back("forced from another process " + std::to_string(i));
    ChildProcess child(dbutil.string(),
                       {"--data-dir", data_.string(), "log", "write", "--forced", expected.back()});
    ASSERT_TRUE(child.started());
    const int status = child.Wait();
    failedThere += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  flooding = false;
  for (auto& t : producers) t.join();
  _db_utils_Exit();

  EXPECT_EQ(failedHere, 0);
  EXPECT_EQ(failedThere, 0);
  // Midnight may pass during the test: look in every day file.
  std::vector<std::string> forced;
  for (const fs::path& db : DatabaseFiles(data_ / "Log")) {
    if (db.filename() == "log.mdb") continue;
    for (const std::string& note : QueryColumn(db, "SELECT logNote FROM Log_Table WHERE logNote LIKE 'forced %' ORDER BY logNo")) {
      forced.push_back(note);
    }
  }
  std::sort(forced.begin(), forced.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(forced, expected);
}

}  // namespace
}  // namespace reliability
