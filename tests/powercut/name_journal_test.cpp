// The stricter name mode's journal, on a plain folder: which new names a
// cut takes back and what it restores.
#include "name_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

class NameJournalTest : public ::testing::Test {
 protected:
  NameJournalTest() {
    fs::create_directories(folder_);
    fs::create_directories(stash_);
  }

  bool StashEmpty() const { return fs::is_empty(stash_); }

  db_test::TempDir dir_;
  fs::path folder_ = dir_.path() / "disk" / "a";
  fs::path stash_ = dir_.path() / "stash";
  NameJournal journal_{stash_.string()};
};

TEST_F(NameJournalTest, ANewNameSurvivesOnlyWhenItsFolderWasSyncedAfterIt) {
  db_test::WriteWholeFile(folder_ / "synced", "1");
  journal_.Created((folder_ / "synced").string());
  journal_.FolderSynced(folder_.string());
  db_test::WriteWholeFile(folder_ / "unsynced", "2");
  journal_.Created((folder_ / "unsynced").string());
  // A sync of another folder makes nothing here durable.
  journal_.FolderSynced((dir_.path() / "disk").string());

  EXPECT_EQ(journal_.Undo(), 1u);
  EXPECT_TRUE(fs::exists(folder_ / "synced"));
  EXPECT_FALSE(fs::exists(folder_ / "unsynced"));
}

TEST_F(NameJournalTest, AnUnsyncedRenameGoesBackAndTheFileItReplacedReturns) {
  struct Case {
    const char* name;
    bool folderSynced;
    const char* targetAfter;  // content at the target after the cut
    bool tempAfter;           // whether the temporary name exists after the cut
  };
  const Case cases[] = {{"not synced", false, "old", true}, {"synced", true, "new", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = folder_ / "target";
    const fs::path temp = folder_ / ".target.tmp";
    db_test::WriteWholeFile(target, "old");
    db_test::WriteWholeFile(temp, "new");
    std::string kept = journal_.KeepReplaced(target.string());
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(std::rename(temp.c_str(), target.c_str()), 0);
    journal_.Renamed(temp.string(), target.string(), kept);
    if (c.folderSynced) journal_.FolderSynced(folder_.string());
    journal_.Undo();
    EXPECT_EQ(db_test::ReadWholeFile(target), c.targetAfter);
    EXPECT_EQ(fs::exists(temp), c.tempAfter);
    EXPECT_TRUE(StashEmpty());
    fs::remove(temp);
  }
}

TEST_F(NameJournalTest, AnUnsyncedFolderGoesWithWhatItHoldsEvenWhenThatWasSynced) {
  const fs::path sub = folder_ / "sub";
  ASSERT_TRUE(fs::create_directory(sub));
  journal_.Created(sub.string());
  db_test::WriteWholeFile(sub / "file", "x");
  journal_.Created((sub / "file").string());
  journal_.FolderSynced(sub.string());  // the file is in sub, but sub is in no synced folder

  EXPECT_EQ(journal_.Undo(), 1u);
  EXPECT_FALSE(fs::exists(sub));
}

TEST_F(NameJournalTest, AnUndoLeavesAFileThatTookTheNameLater) {
  const fs::path name = folder_ / "name";
  db_test::WriteWholeFile(name, "first");
  journal_.Created(name.string());
  // Held open, the first file keeps its inode number from being reused.
  std::ifstream first(name);
  ASSERT_TRUE(fs::remove(name));
  db_test::WriteWholeFile(name, "second");  // a new inode under the same name, recorded nowhere

  journal_.Undo();
  EXPECT_EQ(db_test::ReadWholeFile(name), "second");
}

}  // namespace
}  // namespace powercut
