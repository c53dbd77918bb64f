/*
 * Checks three questions asked about a path: whether an entry is there, whether it is a folder
 * that can be entered, and which file it currently names. Real entries are made in a temporary
 * folder, and the answers are compared with tables of cases. The identity test changes one file
 * step by step and compares its identity before and after each step.
 */
#include "platform/path_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_utils::platform::Exists;
using db_utils::platform::IsEnterableDirectory;

TEST(PathStatusTest, ExistsAndEnterableTellEntriesApart) {
  db_test::TempDir dir;
  db_test::WriteWholeFile(dir.path() / "file.mdb", "x");
  fs::create_directory(dir.path() / "Log");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling.mdb");
  fs::create_symlink(dir.path() / "Log", dir.path() / "LogLink");
  struct Case {
    const char* name;
    bool exists;
    bool enterable;
  };
  // The two answers treat links differently. dangling.mdb exists because the link itself is an
  // entry, although its target is missing; LogLink is enterable because the link is followed to
  // the folder.
  const Case cases[] = {
      {"file.mdb", true, false},
      {"Log", true, true},
      {"LogLink", true, true},
      {"dangling.mdb", true, false},
      {"missing", false, false},
  };
  for (const Case& c : cases) {
    std::string path = (dir.path() / c.name).string();
    EXPECT_EQ(Exists(path.c_str()), c.exists) << c.name;
    EXPECT_EQ(IsEnterableDirectory(path.c_str()), c.enterable) << c.name;
  }
}

// Whether a path still names the same file: a file rewritten in place
// keeps its identity; one removed and made anew, or replaced by a rename,
// gets another.
TEST(PathStatusTest, IdentityFollowsTheFileNotTheName) {
  using db_utils::platform::FileIdentity;
  using db_utils::platform::IdentityOf;
  db_test::TempDir dir;
  const fs::path file = dir.path() / "day.mdb";
  db_test::WriteWholeFile(file, "first");
  FileIdentity first;
  ASSERT_TRUE(IdentityOf(file.c_str(), first));
  struct Case {
    const char* change;
    void (*apply)(const fs::path&);
    bool same;
  } cases[] = {
      {"rewritten in place", [](const fs::path& f) { db_test::WriteWholeFile(f, "rewritten"); }, true},
      {"replaced by a rename",
       [](const fs::path& f) {
         // Both files exist at the moment of the rename, so they cannot share an inode and the
         // identity has to change.
         db_test::WriteWholeFile(f.string() + ".new", "backup");
         fs::rename(f.string() + ".new", f);
       },
       false},
      {"removed and made anew",
       [](const fs::path& f) {
         // Another file keeps the old inode busy, so the new one cannot reuse it.
         fs::create_hard_link(f, f.string() + ".keep");
         fs::remove(f);
         db_test::WriteWholeFile(f, "anew");
       },
       false},
  };
  for (const Case& c : cases) {
    // Identity is read anew for each case, since the earlier ones may have put another file at the
    // path. This keeps a case independent of its position in the table.
    FileIdentity before;
    ASSERT_TRUE(IdentityOf(file.c_str(), before)) << c.change;
    c.apply(file);
    FileIdentity after;
    ASSERT_TRUE(IdentityOf(file.c_str(), after)) << c.change;
    EXPECT_EQ(after == before, c.same) << c.change;
  }
  fs::remove(file);
  FileIdentity none;
  errno = 0;
  // With no file at the path there is no identity to give: the call fails and leaves ENOENT in
  // errno for the caller.
  EXPECT_FALSE(IdentityOf(file.c_str(), none));
  EXPECT_EQ(errno, ENOENT);
}

TEST(PathStatusTest, DirectoryWithoutSearchRightIsNotEnterable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may search any directory";
  db_test::TempDir dir;
  fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  // Read and write without the execute bit: the folder's names could be listed, but nothing inside
  // it could be reached.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  // Finding the entry needs the search right on the parent folder only, so the locked folder still
  // exists to its owner.
  EXPECT_TRUE(Exists(locked.c_str()));
  EXPECT_FALSE(IsEnterableDirectory(locked.c_str()));
  // Gives the rights back before the temporary folder goes out of scope, so they cannot hinder its
  // removal.
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
