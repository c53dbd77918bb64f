// The bookmark store's start: how it puts mark.mdb in place. These cases
// need no database driver: a start only looks at and copies files.
#include "mark/mark_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_host.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using db_utils::CMarkDb;
namespace fake_host = db_test::fake_host;

namespace {

class MarkStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(defaults());
    db_test::WriteWholeFile(defaults() / "mark.mdb", "template");
    fake_host::SetDataDir(data().string());
    fake_host::SetDefaultDir(defaults().string());
  }
  void TearDown() override {
    fake_host::SetDataDir("");
    fake_host::SetDefaultDir("");
  }
  fs::path data() const { return tmp_.path() / "data" / "site"; }
  fs::path defaults() const { return tmp_.path() / "default"; }

  db_test::TempDir tmp_;
};

}  // namespace

TEST_F(MarkStart, CopiesTheTemplateIntoANewDataFolder) {
  CMarkDb store;
  EXPECT_EQ(store.Start(), 1);
  EXPECT_EQ(db_test::ReadWholeFile(data() / "mark.mdb"), "template");
}

TEST_F(MarkStart, AnyExistingEntryOfTheNameIsKept) {
  fs::create_directories(data());
  db_test::WriteWholeFile(data() / "mark.mdb", "the operator's bookmarks");
  CMarkDb store;
  EXPECT_EQ(store.Start(), 1);
  EXPECT_EQ(db_test::ReadWholeFile(data() / "mark.mdb"), "the operator's bookmarks");

  // Even a directory of that name counts as present; the exports then fail
  // to open it.
  fs::remove(data() / "mark.mdb");
  fs::create_directories(data() / "mark.mdb");
  CMarkDb other;
  EXPECT_EQ(other.Start(), 1);
  EXPECT_TRUE(fs::is_directory(data() / "mark.mdb"));
  DB_MARK_ITEM item{};
  item.bmName[0] = 'n';
  EXPECT_EQ(other.Insert(item), 0);
}

TEST_F(MarkStart, MissingTemplateFailsWithoutCreatingTheDatabase) {
  fs::remove(defaults() / "mark.mdb");
  CMarkDb store;
  EXPECT_EQ(store.Start(), 0);
  EXPECT_FALSE(fs::exists(data() / "mark.mdb"));
}

TEST_F(MarkStart, AFailedCopyStillStartsAndTheExportsFailLater) {
  // The data "folder" is a file: neither the folders nor the copy can be made.
  fs::create_directories(data().parent_path());
  db_test::WriteWholeFile(data(), "not a folder");
  CMarkDb store;
  EXPECT_EQ(store.Start(), 1);
  EXPECT_EQ(db_test::ReadWholeFile(data()), "not a folder");
  DB_MARK_QUERY query{};
  query.bmName[0] = 'n';
  DB_MARK_LIST list{};
  EXPECT_EQ(store.Search(query, list), 0);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(MarkStart, DataPathTooLongForItsBufferFails) {
  fake_host::SetDataDir("/" + std::string(300, 'd'));
  CMarkDb store;
  EXPECT_EQ(store.Start(), 0);
}
