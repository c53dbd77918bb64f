// A delete that a power cut takes back. At synchronous OFF nothing is ever
// synced, so a delete that returned 1 is lost by the cut and the account's
// row comes back. Its key file must not: the library removes it (for good)
// once the delete returned, so the account is never delivered again and
// its old password never logs in again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db_utils/db_utils.h"
#include "library_on_mount.h"
#include "reliability_support.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

class LostDeleteTest : public LibraryOnMount {
 protected:
  LostDeleteTest() : LibraryOnMount("OFF") {}

  static int Login(const char* user, const char* password) {
    DB_USER_QUERY query{};
    std::snprintf(query.usUser, sizeof query.usUser, "%s", user);
    std::snprintf(query.usPassword, sizeof query.usPassword, "%s", password);
    return _db_user_Login(1, &query);
  }
};

TEST_F(LostDeleteTest, ADeleteThatACutTookBackNeverLogsInWithTheOldPassword) {
  // The account is on the disk before the power-loss part begins.
  DataOnDisk();
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_USER_ITEM eve{};
  std::snprintf(eve.usName, sizeof eve.usName, "Eve");
  std::snprintf(eve.usUser, sizeof eve.usUser, "eve");
  std::snprintf(eve.usPassword, sizeof eve.usPassword, "old-password");
  eve.usLevel = 2;
  ASSERT_EQ(_db_user_Insert(&eve), 1);
  ASSERT_EQ(Login("eve", "old-password"), 1);
  _db_utils_Exit();

  DataOnMount();
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_USER_LIST list{};
  DB_USER_QUERY query{};
  std::snprintf(query.usUser, sizeof query.usUser, "eve");
  ASSERT_EQ(_db_user_Search(&query, &list), 1);
  ASSERT_EQ(list.count, 1u);
  const int64_t usNo = list.items[0]->usNo;
  ASSERT_EQ(_db_user_Delete(&usNo), 1);
  fs_.Cut(CutMode::kDrop, 1);
  _db_utils_Exit();
  ASSERT_TRUE(fs_.Unmount());

  // The scene: the delete did not survive the cut ...
  ASSERT_EQ(reliability::QueryColumn(backing_ / "data" / "user.mdb",
                                     "SELECT count(*) FROM User_Table WHERE usUser = 'eve'"),
            std::vector<std::string>{"1"})
      << "the delete survived; nothing to show at this level";
  // ... but the account's key file is gone, so the account stays shut.
  EXPECT_FALSE(fs::exists(backing_ / "data" / "Key" / reliability::KeyFileName(eve.usKey)));
  DataOnDisk();
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(Login("eve", "old-password"), 0) << "a deleted account logs in again after the cut";
  list.count = 0;
  EXPECT_EQ(_db_user_Search(&query, &list), 1);
  EXPECT_EQ(list.count, 0u) << "a deleted account is delivered again after the cut";
  for (DB_USER_ITEM*& item : list.items) {  // the host's to free
    delete item;
    item = nullptr;
  }
}

}  // namespace
}  // namespace powercut
