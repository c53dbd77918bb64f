// Key files and stamps that another process took already: the stamps of
// one process are distinct, those of two processes sharing a data folder
// need not be. A key file is never written over another account's; the
// write passes on to the next stamp. The clock is the controllable one of
// fake_host.h, so the stamps to come are known.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_host.h"
#include "frame/text_buffer.h"
#include "temp_dir.h"
#include "user/key_file.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;
using namespace db_utils;

namespace {

class KeyFileStampTest : public ::testing::Test {
 protected:
  KeyFileStampTest() : master_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()) {
    fs::create_directories(dir_.path() / "Key");
    fh::Freeze(kFirst);
  }
  ~KeyFileStampTest() override { fh::Unfreeze(); }

  fs::path PathOf(STAMP64 stamp) const {
    char path[kPathSize];
    EXPECT_TRUE(ComposeKeyFilePath(path, sizeof path, folder_.c_str(), stamp));
    return path;
  }

  static constexpr STAMP64 kFirst = 1715342400000000;  // the next stamp the clock gives
  db_test::TempDir dir_;
  db_test::ScopedEnv master_;
  std::string folder_ = (dir_.path() / "Key").string() + "/";
};

TEST_F(KeyFileStampTest, StampsWhoseFilesExistArePassedOverAndTheFilesKept) {
  std::ofstream(PathOf(kFirst)) << "another process's account";
  std::ofstream(PathOf(kFirst + 1)) << "and one more";
  DB_USER_ITEM item{};
  std::strcpy(item.usPassword, "mine");
  item.usKey = 5;
  ASSERT_TRUE(WriteKeyFile(item, folder_.c_str()));
  EXPECT_EQ(item.usKey, kFirst + 2);
  EXPECT_EQ(db_test::ReadWholeFile(PathOf(kFirst)), "another process's account");
  EXPECT_EQ(db_test::ReadWholeFile(PathOf(kFirst + 1)), "and one more");
  DB_USER_ITEM back{};
  back.usKey = item.usKey;
  ASSERT_TRUE(ReadKeyFile(back, folder_.c_str()));
  EXPECT_STREQ(back.usPassword, "mine");
}

TEST_F(KeyFileStampTest, GivesUpWhenEveryStampTriedIsTaken) {
  for (STAMP64 s = kFirst; s < kFirst + 100; ++s) std::ofstream(PathOf(s)) << "taken";
  DB_USER_ITEM item{};
  std::strcpy(item.usPassword, "mine");
  item.usKey = 5;
  EXPECT_FALSE(WriteKeyFile(item, folder_.c_str()));
  EXPECT_EQ(item.usKey, 5);
  EXPECT_EQ(db_test::ReadWholeFile(PathOf(kFirst + 99)), "taken");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "Key"), {}), 100);
}

}  // namespace
