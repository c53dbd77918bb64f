#include "platform/rename_no_replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_utils::platform::RenameNoReplace;
using platform_test::NamesIn;
using platform_test::ReadText;
using platform_test::WriteText;

TEST(RenameNoReplaceTest, MovesOntoAFreeNameAndNeverOntoATakenOne) {
  db_test::TempDir dir;
  const fs::path from = dir.path() / "log_07.mdb";
  const fs::path free = dir.path() / "moved.mdb";
  WriteText(from, "rows");
  ASSERT_TRUE(RenameNoReplace(from.c_str(), free.c_str()));
  EXPECT_EQ(ReadText(free), "rows");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"moved.mdb"});

  // A taken name, by a file or a folder: both stay as they were.
  WriteText(from, "more rows");
  fs::create_directory(dir.path() / "folder");
  for (const fs::path& taken : {free, dir.path() / "folder"}) {
    SCOPED_TRACE(taken.string());
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(from.c_str(), taken.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadText(from), "more rows");
  }
  EXPECT_EQ(ReadText(free), "rows");

  errno = 0;
  EXPECT_FALSE(RenameNoReplace((dir.path() / "absent").c_str(), (dir.path() / "x").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"folder", "log_07.mdb", "moved.mdb"}));
}

}  // namespace
