/*
 * Runs the folder listing, folder creation and error text calls against the real file system in
 * temporary folders. The listing fixture plants one mixed set of files, folders and links, and two
 * tests read that same set through different filters, so their expected sets can be compared entry
 * by entry. Where errno is checked, it is cleared just before the call, so the value seen
 * afterwards cannot be left over from an earlier step.
 */
#include "platform/directory.h"
#include "platform/durable_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "folder_contents.h"
#include "platform/system_error.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_test::WriteWholeFile;
using db_utils::platform::ListFiles;
using db_utils::platform::ListNonDirectories;
using db_utils::platform::MakeDirectory;
using db_utils::platform::SystemErrorText;
using platform_test::AsSet;
using Names = std::set<std::string>;

// A Log folder with the kinds of entries a listing must tell apart.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"2024-03-15.mdb", "log.mdb", "upper.MDB", "a.mdb.bak",
                             ".hidden.mdb", "notes.txt", "mdb"}) {
      WriteWholeFile(dir_.path() / name, "x");
    }
    fs::create_directory(dir_.path() / "folder.mdb");
    // The three links differ in what they lead to: a regular file, a folder and nothing at all. A
    // listing that judged the link itself could not tell them apart.
    fs::create_symlink(dir_.path() / "log.mdb", dir_.path() / "linked.mdb");
    fs::create_symlink(dir_.path() / "folder.mdb", dir_.path() / "linked-folder.mdb");
    fs::create_symlink(dir_.path() / "missing", dir_.path() / "dangling.mdb");
  }
  db_test::TempDir dir_;
};

TEST_F(ListingTest, ListFilesFiltersRegularFilesBySuffixCaseSensitively) {
  struct Case {
    const char* suffix;
    Names expected;
  };
  // Under ".mdb", linked.mdb counts because its target is a regular file, while linked-folder.mdb
  // and dangling.mdb do not. a.mdb.bak has the suffix only in the middle, and mdb lacks the dot.
  const Case cases[] = {
      {".mdb", {"2024-03-15.mdb", "log.mdb", ".hidden.mdb", "linked.mdb"}},
      {".MDB", {"upper.MDB"}},
      {".txt", {"notes.txt"}},
      {"", {"2024-03-15.mdb", "log.mdb", "upper.MDB", "a.mdb.bak", ".hidden.mdb", "notes.txt",
            "mdb", "linked.mdb"}},
  };
  for (const Case& c : cases) {
    // The output starts non-empty to show that a listing replaces the old content: an appended
    // result would fail both the size and the set check.
    std::vector<std::string> out{"stale entry"};
    ASSERT_TRUE(ListFiles(dir_.str().c_str(), c.suffix, out)) << c.suffix;
    EXPECT_EQ(out.size(), c.expected.size()) << c.suffix;  // no duplicates
    EXPECT_EQ(AsSet(out), c.expected) << c.suffix;
  }
}

TEST_F(ListingTest, ListNonDirectoriesSkipsOnlyFolders) {
  std::vector<std::string> out;
  ASSERT_TRUE(ListNonDirectories(dir_.str().c_str(), out));
  // Unlike in ListFiles, the dangling link is listed, since it leads to no folder;
  // linked-folder.mdb is left out because its target is one.
  EXPECT_EQ(AsSet(out), (Names{"2024-03-15.mdb", "log.mdb", "upper.MDB", "a.mdb.bak",
                               ".hidden.mdb", "notes.txt", "mdb", "linked.mdb",
                               "dangling.mdb"}));
}

TEST(ListFilesTest, MissingFolderCannotBeListed) {
  db_test::TempDir dir;
  std::string missing = (dir.path() / "Log").string();
  std::vector<std::string> out;
  errno = 0;
  EXPECT_FALSE(ListFiles(missing.c_str(), ".mdb", out));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ListNonDirectories(missing.c_str(), out));
}

TEST(MakeDirectoryTest, CreatesOneLevelOnly) {
  db_test::TempDir dir;
  std::string key = (dir.path() / "Key").string();
  ASSERT_TRUE(MakeDirectory(key.c_str(), 0700));
  EXPECT_TRUE(fs::is_directory(key));

  errno = 0;
  // A folder that is already there is reported as a failure with EEXIST, so a caller that accepts
  // an existing folder has to check for that value.
  EXPECT_FALSE(MakeDirectory(key.c_str(), 0700));
  EXPECT_EQ(errno, EEXIST);

  std::string deep = (dir.path() / "a" / "b").string();
  errno = 0;
  EXPECT_FALSE(MakeDirectory(deep.c_str(), 0700));
  EXPECT_EQ(errno, ENOENT);
  // The missing parent must not appear as a side effect of the failed call.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

TEST(SystemErrorTextTest, GivesTrimmedSystemMessage) {
  std::string text = SystemErrorText(ENOENT);
  EXPECT_EQ(text, "No such file or directory");
  // A number the system has no message for still gives text, and that text must contain the
  // number.
  std::string unknown = SystemErrorText(987654);
  ASSERT_FALSE(unknown.empty());
  EXPECT_NE(unknown.back(), ' ');
  EXPECT_NE(unknown.find("987654"), std::string::npos);
}

}  // namespace
