// The name of a write-aside temporary, and the removal of the ones that
// interrupted writes left behind.
#include "platform/leftover_temporaries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/sibling_temp_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_utils::platform::IsSiblingTempName;
using db_utils::platform::ListWriteAsideTemporaries;
using db_utils::platform::RemoveLeftoverTemporaries;
using db_utils::platform::SiblingTempFile;

TEST(SiblingTempNameTest, TheNamesOfTemporariesAreKnownAndNothingElse) {
  db_test::TempDir dir;
  const std::string target = (dir.path() / "0000000012345678.dat").string();
  {
    SiblingTempFile temp(target.c_str(), 0600);
    ASSERT_TRUE(temp.ok());
    std::vector<std::string> names;
    ASSERT_TRUE(db_utils::platform::ListFiles(dir.str().c_str(), "", names));
    ASSERT_EQ(names.size(), 1u);
    std::string_view named;
    EXPECT_TRUE(IsSiblingTempName(names[0], &named)) << names[0];
    EXPECT_EQ(named, "0000000012345678.dat");
  }
  // A database written aside keeps the engine's side files beside it.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    const std::string name = std::string(".user.mdb.tmp-12-3-4f") + side;
    std::string_view named;
    EXPECT_TRUE(IsSiblingTempName(name, &named)) << name;
    EXPECT_EQ(named, "user.mdb") << name;
  }
  const char* others[] = {
      "0000000012345678.dat", "user.mdb", ".hidden", ".tmp-1-2-3", "x.tmp-1-2-3",
      ".x.tmp-1-2", ".x.tmp-1-2-zz", ".x.tmp-1-2-3f.dat", ".x.tmp--2-3", ".x.tmp-1-2-3-4",
      "user.mdb-wal", ".x.tmp-1-2-wal", ".x.tmp-1-2-3-wal-wal", ".x.tmp-1-2-3-walx",
  };
  for (const char* name : others) EXPECT_FALSE(IsSiblingTempName(name)) << name;
}

TEST(RemoveLeftoverTemporariesTest, OnlyOldTemporariesGo) {
  db_test::TempDir dir;
  struct Plant {
    const char* name;
    bool old;
    bool removed;
  };
  const Plant plants[] = {
      {".user.mdb.tmp-123-4-abc", true, true},
      {".user.mdb.tmp-123-4-abc-wal", true, true},  // and its side files
      {".user.mdb.tmp-123-4-abc-shm", true, true},
      {".2024-05-10.mdb.tmp-9-1-ff", false, false},  // perhaps a write in progress
      {"notes.txt", true, false},
      {".hidden", true, false},
      {"x.tmp-1-2-3", true, false},
  };
  for (const Plant& p : plants) {
    std::ofstream(dir.path() / p.name) << "x";
    if (p.old) db_test::Backdate(dir.path() / p.name, std::chrono::hours(1));
  }
  fs::create_directory(dir.path() / ".folder.tmp-1-2-3");  // a folder is no temporary file
  db_test::Backdate(dir.path() / ".folder.tmp-1-2-3", std::chrono::hours(1));

  EXPECT_EQ(RemoveLeftoverTemporaries(dir.str().c_str()), 3);
  for (const Plant& p : plants) EXPECT_EQ(fs::exists(dir.path() / p.name), !p.removed) << p.name;
  EXPECT_TRUE(fs::exists(dir.path() / ".folder.tmp-1-2-3"));
}

// The listing that the removal and the operator tool share: each temporary
// with the name it was to be placed under and whether it is old enough to
// belong to no writer; anything else is not listed.
TEST(ListWriteAsideTemporariesTest, TellsEachTemporaryItsTargetAndWhetherItIsLeftOver) {
  db_test::TempDir dir;
  struct Plant {
    const char* name;
    bool old;
    const char* target;  // null: not listed
  } plants[] = {
      {".user.mdb.tmp-123-4-abc", true, "user.mdb"},
      {".2024-05-10.mdb.tmp-9-1-ff", false, "2024-05-10.mdb"},
      {"notes.txt", true, nullptr},
      {".hidden", true, nullptr},
  };
  for (const Plant& p : plants) {
    std::ofstream(dir.path() / p.name) << "x";
    if (p.old) db_test::Backdate(dir.path() / p.name, std::chrono::hours(1));
  }
  fs::create_directory(dir.path() / ".folder.tmp-1-2-3");

  std::map<std::string, std::pair<std::string, bool>> listed;
  for (const auto& temp : ListWriteAsideTemporaries(dir.str().c_str())) {
    listed[temp.name] = {temp.target, temp.leftover};
  }
  std::map<std::string, std::pair<std::string, bool>> expected;
  for (const Plant& p : plants) {
    if (p.target != nullptr) expected[p.name] = {p.target, p.old};
  }
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(ListWriteAsideTemporaries((dir.path() / "missing").c_str()).empty());
}

}  // namespace
