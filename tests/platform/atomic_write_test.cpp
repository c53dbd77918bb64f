/*
 * Checks that WriteFileNoReplace creates a complete file or fails without disturbing what is
 * already there. Each test works in its own temporary folder and compares the exact set of names
 * afterwards, so a leftover temp file shows up as an extra entry. Failures are told apart by
 * errno.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

using db_test::ReadWholeFile;
using db_test::WriteWholeFile;
using db_utils::platform::WriteFileNoReplace;
using platform_test::NamesIn;

TEST(WriteFileNoReplaceTest, WritesNewFileWithModeAndNoTempLeft) {
  db_test::TempDir dir;
  std::string path = (dir.path() / "0000000100000002.dat").string();
  // Mostly zero bytes with marks at both ends, so a write that stopped at the first NUL would fail
  // the comparison.
  std::string bytes(256, '\0');
  bytes[0] = 'k';
  bytes[255] = 'z';
  ASSERT_TRUE(WriteFileNoReplace(path.c_str(), bytes.data(), bytes.size(), 0600));
  EXPECT_EQ(ReadWholeFile(path), bytes);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"0000000100000002.dat"}));
}

TEST(WriteFileNoReplaceTest, NeverReplacesAnExistingEntryAndLeavesNoTemp) {
  db_test::TempDir dir;
  std::string path = (dir.path() / "key.dat").string();
  WriteWholeFile(path, "another account's key file");
  // Cleared first so that the EEXIST below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_FALSE(WriteFileNoReplace(path.c_str(), "new", 3, 0600));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadWholeFile(path), "another account's key file");
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"key.dat"}));

  // A folder in the way: refused after the temp file was written.
  std::filesystem::create_directory(dir.path() / "Key.dat");
  // Gives the folder content whose survival is checked below.
  WriteWholeFile(dir.path() / "Key.dat" / "inside", "x");
  errno = 0;
  EXPECT_FALSE(WriteFileNoReplace((dir.path() / "Key.dat").c_str(), "new", 3, 0600));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"key.dat", "Key.dat"}));
  EXPECT_EQ(NamesIn(dir.path() / "Key.dat"), (std::set<std::string>{"inside"}));

  errno = 0;
  // "Key" does not exist as a folder, so the error is ENOENT and not EEXIST.
  EXPECT_FALSE(WriteFileNoReplace((dir.path() / "Key" / "a.dat").c_str(), "new", 3, 0600));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
