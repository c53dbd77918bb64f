// Shared set-up of the bookmark tests: a fresh data directory seeded from
// the build's default directory, a private copy of that default directory
// (so a test may take the bookmark template away), both handed to the host
// services through the environment, and helpers around the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db_utils/db_utils.h"
#include "temp_dir.h"

namespace mark_test {

DB_MARK_ITEM Item(const std::string& name, int64_t time, const std::string& user = "op",
                  const std::string& note = "");
DB_MARK_QUERY Query(const std::string& name, int64_t from = 0, int64_t to = 0, int64_t no = 0,
                    const std::string& user = "", const std::string& note = "");

// A host-owned result list. Its items belong to the library; the destructor
// hands them back the library's way, with a search that matches nothing
// (which frees every item up to the first empty slot).
struct OwnedList {
  OwnedList() : list(std::make_unique<DB_MARK_LIST>()) {}
  ~OwnedList();
  DB_MARK_LIST* operator->() { return list.get(); }
  DB_MARK_LIST* get() { return list.get(); }
  std::unique_ptr<DB_MARK_LIST> list;
};

// The fields of the delivered items, in list order.
std::vector<int64_t> Numbers(DB_MARK_LIST* list);
std::vector<int64_t> Times(DB_MARK_LIST* list);
std::vector<std::string> Notes(DB_MARK_LIST* list);

class BookmarkEnvironment : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path defaults() const { return tmp_.path() / "default"; }
  std::filesystem::path markDb() const { return data() / "mark.mdb"; }

  // Inserts through the export; the test fails when it does not return 1.
  void Insert(const DB_MARK_ITEM& item);
  // Writes a row straight into the database file, past every export check.
  void InsertDirectly(int64_t time, const std::string& name, const std::string& user,
                      const std::string& note);
  // count rows named name with times firstTime, firstTime + 1, ... written
  // straight into the database file in one transaction.
  void InsertManyDirectly(const std::string& name, int64_t firstTime, int count);

 private:
  db_test::TempDir tmp_;
  std::unique_ptr<db_test::ScopedEnv> dataEnv_;
  std::unique_ptr<db_test::ScopedEnv> defaultEnv_;
};

// With the stores started in SetUp and stopped in TearDown.
class BookmarkStore : public BookmarkEnvironment {
 protected:
  void SetUp() override;
};

}  // namespace mark_test
