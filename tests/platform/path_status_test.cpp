#include "platform/path_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_utils::platform::Exists;
using db_utils::platform::IsEnterableDirectory;

TEST(PathStatusTest, ExistsAndEnterableTellEntriesApart) {
  db_test::TempDir dir;
  platform_test::WriteText(dir.path() / "file.mdb", "x");
  fs::create_directory(dir.path() / "Log");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling.mdb");
  fs::create_symlink(dir.path() / "Log", dir.path() / "LogLink");
  struct Case {
    const char* name;
    bool exists;
    bool enterable;
  };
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

TEST(PathStatusTest, DirectoryWithoutSearchRightIsNotEnterable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may search any directory";
  db_test::TempDir dir;
  fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(Exists(locked.c_str()));
  EXPECT_FALSE(IsEnterableDirectory(locked.c_str()));
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
