#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

using db_utils::platform::WriteFileAtomically;
using platform_test::NamesIn;
using platform_test::ReadText;
using platform_test::WriteText;

TEST(WriteFileAtomicallyTest, WritesNewFileWithModeAndNoTempLeft) {
  db_test::TempDir dir;
  std::string path = (dir.path() / "0000000100000002.dat").string();
  std::string bytes(256, '\0');
  bytes[0] = 'k';
  bytes[255] = 'z';
  ASSERT_TRUE(WriteFileAtomically(path.c_str(), bytes.data(), bytes.size(), 0600));
  EXPECT_EQ(ReadText(path), bytes);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"0000000100000002.dat"}));
}

TEST(WriteFileAtomicallyTest, ReplacesExistingContentWhole) {
  db_test::TempDir dir;
  std::string path = (dir.path() / "key.dat").string();
  WriteText(path, "a longer old content that must not shine through");
  ASSERT_TRUE(WriteFileAtomically(path.c_str(), "new", 3, 0600));
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"key.dat"}));
}

TEST(WriteFileAtomicallyTest, FailureKeepsOldFileAndLeavesNoTemp) {
  db_test::TempDir dir;
  // A folder in the way: the rename fails after the temp file was written.
  std::filesystem::create_directory(dir.path() / "key.dat");
  WriteText(dir.path() / "key.dat" / "inside", "x");
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically((dir.path() / "key.dat").c_str(), "new", 3, 0600));
  EXPECT_NE(errno, 0);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"key.dat"}));

  errno = 0;
  EXPECT_FALSE(WriteFileAtomically((dir.path() / "Key" / "a.dat").c_str(), "new", 3, 0600));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
