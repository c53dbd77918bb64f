// What interrupted writes aside leave behind (a key file, a day file's copy,
// user.mdb's copy, a master key) is removed by the next start once it is
// old enough to belong to no writer; anything else, and a temporary young
// enough to be a write in progress elsewhere, stays.
#include <chrono>
#include <fstream>

#include "store_fixture.h"

namespace reliability {
namespace {

class LeftoverTemporariesTest : public StoreFixture {};

TEST_F(LeftoverTemporariesTest, AStartRemovesTheOldOnesAndLeavesTheRest) {
  fs::create_directories(data_ / "Key");
  struct Plant {
    fs::path path;
    bool old;
    bool removed;
  };
  const Plant plants[] = {
      {data_ / ".user.mdb.tmp-41-3-1f", true, true},
      {data_ / ".master.key.tmp-41-9-2e", true, true},
      {data_ / "Log" / ".2024-05-11.mdb.tmp-7-1-abc", true, true},
      {data_ / "Key" / ".00000000DEADBEEF.dat.tmp-7-2-abd", true, true},
      {data_ / "Log" / ".2024-05-12.mdb.tmp-8-1-abc", false, false},
      {data_ / "Log" / "notes.txt", true, false},
      {data_ / "Key" / "readme", true, false},
  };
  for (const Plant& p : plants) {
    std::ofstream(p.path) << "left behind";
    if (p.old) db_test::Backdate(p.path, std::chrono::hours(1));
  }
  ASSERT_EQ(_db_utils_Init(), 1);
  for (const Plant& p : plants) {
    EXPECT_EQ(fs::exists(p.path), !p.removed) << fs::relative(p.path, data_);
  }
}

}  // namespace
}  // namespace reliability
