#include "platform/database_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_test::WriteWholeFile;
using db_utils::platform::RemoveDatabaseFile;
using platform_test::NamesIn;

class RemoveDatabaseFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  db_test::TempDir dir_;
};

TEST_F(RemoveDatabaseFileTest, RemovesMainAndSideFilesOnly) {
  for (const char* name : {"2023-03-31.mdb", "2023-03-31.mdb-wal", "2023-03-31.mdb-shm",
                           "2023-03-31.mdb-journal", "2023-03-31.mdb-other", "2023-03-31.mdb2",
                           "2023-04-01.mdb-wal"}) {
    WriteWholeFile(Path(name), "x");
  }
  EXPECT_TRUE(RemoveDatabaseFile(Path("2023-03-31.mdb").c_str()));
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"2023-03-31.mdb-other",
                                                         "2023-03-31.mdb2",
                                                         "2023-04-01.mdb-wal"}));
}

TEST_F(RemoveDatabaseFileTest, AbsentMainCountsAsGoneAndSweepsOrphanSideFiles) {
  WriteWholeFile(Path("old.mdb-wal"), "stale frames");
  WriteWholeFile(Path("old.mdb-journal"), "stale undo");
  EXPECT_TRUE(RemoveDatabaseFile(Path("old.mdb").c_str()));
  EXPECT_TRUE(NamesIn(dir_.path()).empty());
}

TEST_F(RemoveDatabaseFileTest, MainThatCannotGoKeepsItsSideFiles) {
  // A non-empty folder under the database's name cannot be unlinked, even by
  // root: the database counts as kept, and so must its journal.
  fs::create_directory(Path("busy.mdb"));
  WriteWholeFile(Path("busy.mdb/inner"), "x");
  WriteWholeFile(Path("busy.mdb-journal"), "undo record");
  errno = 0;
  EXPECT_FALSE(RemoveDatabaseFile(Path("busy.mdb").c_str()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::exists(Path("busy.mdb-journal")));
}

// A connection's side files left at a path whose database was replaced go;
// side files that came with the replacement, and other names, stay.
TEST_F(RemoveDatabaseFileTest, LeftSideFilesGoOnlyWhenStillTheSameFiles) {
  using db_utils::platform::RemoveLeftSideFiles;
  using db_utils::platform::SideFilesOf;
  for (const char* name : {"day.mdb", "day.mdb-wal", "day.mdb-shm", "day.mdb-other"}) {
    WriteWholeFile(Path(name), "x");
  }
  const db_utils::platform::SideFiles had = SideFilesOf(Path("day.mdb").c_str());
  // The replacement brings a write-ahead log of its own; the index stays the
  // old connection's, and no journal was there to begin with.
  WriteWholeFile(Path("new-wal"), "replacement's frames");
  fs::rename(Path("new-wal"), Path("day.mdb-wal"));
  WriteWholeFile(Path("day.mdb-journal"), "appeared later");
  RemoveLeftSideFiles(Path("day.mdb").c_str(), had);
  EXPECT_EQ(NamesIn(dir_.path()),
            (std::set<std::string>{"day.mdb", "day.mdb-wal", "day.mdb-journal", "day.mdb-other"}));
  EXPECT_EQ(db_test::ReadWholeFile(Path("day.mdb-wal")), "replacement's frames");
}

}  // namespace
