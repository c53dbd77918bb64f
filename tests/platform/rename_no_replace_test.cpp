/*
 * Checks a rename that succeeds only when the target name is free, first for a single file and
 * then for a folder with content. Each test tries the taken names and compares both sides
 * afterwards, because a refused move must change neither the source nor the target. A taken name
 * must give EEXIST whatever kind of entry holds it, so callers need to know only one error value.
 */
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
using db_test::ReadWholeFile;
using db_test::WriteWholeFile;
using db_utils::platform::RenameNoReplace;
using platform_test::NamesIn;

TEST(RenameNoReplaceTest, MovesOntoAFreeNameAndNeverOntoATakenOne) {
  db_test::TempDir dir;
  const fs::path from = dir.path() / "log_07.mdb";
  const fs::path free = dir.path() / "moved.mdb";
  WriteWholeFile(from, "rows");
  ASSERT_TRUE(RenameNoReplace(from.c_str(), free.c_str()));
  EXPECT_EQ(ReadWholeFile(free), "rows");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"moved.mdb"});

  // A taken name, by a file or a folder: both stay as they were.
  WriteWholeFile(from, "more rows");
  fs::create_directory(dir.path() / "folder");
  // A plain POSIX rename would silently replace the file here and refuse the folder with a
  // different error, so the two targets cover separate ways to go wrong.
  for (const fs::path& taken : {free, dir.path() / "folder"}) {
    SCOPED_TRACE(taken.string());
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(from.c_str(), taken.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(from), "more rows");
  }
  EXPECT_EQ(ReadWholeFile(free), "rows");

  errno = 0;
  // The target name is free, so the failure is due to the missing source alone; the listing below
  // also shows that no x was created.
  EXPECT_FALSE(RenameNoReplace((dir.path() / "absent").c_str(), (dir.path() / "x").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"folder", "log_07.mdb", "moved.mdb"}));
}

// A folder (a finished backup) moves whole onto a free name; a taken name,
// whatever holds it, stays as it was and so does the folder.
TEST(RenameNoReplaceTest, MovesAFolderWholeAndNeverOntoATakenName) {
  db_test::TempDir dir;
  const fs::path from = dir.path() / "copy.partial";
  fs::create_directories(from / "Log");
  WriteWholeFile(from / "Log" / "2024-01-02.mdb", "rows");
  fs::create_directories(dir.path() / "full" / "Key");
  // The empty folder matters most: a plain POSIX rename may put a folder in the place of an empty
  // one, which would make this case succeed.
  fs::create_directory(dir.path() / "empty");
  WriteWholeFile(dir.path() / "file", "text");
  for (const char* taken : {"full", "empty", "file"}) {
    SCOPED_TRACE(taken);
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(from.c_str(), (dir.path() / taken).c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(from / "Log" / "2024-01-02.mdb"), "rows");
  }
  // Shows that the source was neither merged into the existing folder nor placed inside it.
  EXPECT_EQ(NamesIn(dir.path() / "full"), std::set<std::string>{"Key"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "empty"));

  // The same folder moves after three refusals, so those left it usable. The final listing no
  // longer has copy.partial, which proves a move and not a copy.
  ASSERT_TRUE(RenameNoReplace(from.c_str(), (dir.path() / "copy").c_str()));
  EXPECT_EQ(ReadWholeFile(dir.path() / "copy" / "Log" / "2024-01-02.mdb"), "rows");
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"copy", "empty", "file", "full"}));
}

}  // namespace
