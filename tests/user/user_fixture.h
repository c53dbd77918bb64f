// A fresh data directory per test (seeded with the build's templates but
// without user.mdb and Key, so that the start provisions them), its own
// master key and trace file, and _db_utils_Init/_db_utils_Exit around each
// test. Helpers reach the accounts through the exports and look into
// user.mdb directly with SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "db_utils/db_utils.h"
#include "temp_dir.h"

namespace user_test {

namespace fs = std::filesystem;

// A host list whose items are freed at scope end (the host's job).
struct HostList {
  HostList() = default;
  ~HostList() {
    for (DB_USER_ITEM*& item : list.items) {
      delete item;
      item = nullptr;
    }
  }
  HostList(const HostList&) = delete;
  HostList& operator=(const HostList&) = delete;
  DB_USER_LIST list{};
};

inline DB_USER_ITEM Account(const char* user, const char* password, uint32_t level = 2,
                            uint64_t fun = 0x15, uint64_t scr = 0x0000000100000002ull) {
  DB_USER_ITEM item{};
  std::snprintf(item.usName, sizeof item.usName, "name of %s", user);
  std::snprintf(item.usUser, sizeof item.usUser, "%s", user);
  std::snprintf(item.usPassword, sizeof item.usPassword, "%s", password);
  item.usLevel = level;
  item.usPwrFun = fun;
  item.usPwrScr = scr;
  return item;
}

inline DB_USER_QUERY Query(const char* user, const char* password) {
  DB_USER_QUERY q{};
  std::snprintf(q.usUser, sizeof q.usUser, "%s", user);
  std::snprintf(q.usPassword, sizeof q.usPassword, "%s", password);
  return q;
}

class UserStoreTest : public ::testing::Test {
 protected:
  UserStoreTest()
      : data_(dir_.path() / "data"),
        dataEnv_("DB_UTILS_DATA_DIR", data_.string()),
        masterEnv_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()),
        traceEnv_("DB_UTILS_TRACE", (dir_.path() / "trace.txt").string()) {
    db_test::SeedDataDir(data_);
    fs::remove(data_ / "user.mdb");
    fs::remove_all(data_ / "Key");
  }
  ~UserStoreTest() override { _db_utils_Exit(); }

  void Init() { ASSERT_EQ(_db_utils_Init(), 1); }

  fs::path KeyFolder() const { return data_ / "Key"; }
  fs::path KeyFileOf(STAMP64 stamp) const {
    char name[32];
    auto bits = static_cast<uint64_t>(stamp);
    std::snprintf(name, sizeof name, "%08X%08X.dat", static_cast<unsigned>(bits >> 32),
                  static_cast<unsigned>(bits & 0xFFFFFFFFu));
    return KeyFolder() / name;
  }

  // The names in the key folder.
  std::set<std::string> KeyFiles() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(KeyFolder(), ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Searches through the export and returns copies of the delivered items.
  std::vector<DB_USER_ITEM> Search(const char* user, const char* password) {
    HostList found;
    DB_USER_QUERY q = Query(user, password);
    EXPECT_EQ(_db_user_Search(&q, &found.list), 1);
    std::vector<DB_USER_ITEM> out;
    for (uint32_t i = 0; i < found.list.count; ++i) out.push_back(*found.list.items[i]);
    return out;
  }

  DB_USER_ITEM Insert(DB_USER_ITEM item) {
    EXPECT_EQ(_db_user_Insert(&item), 1);
    return item;
  }

  // Runs SQL on user.mdb directly; returns the first column of every row.
  std::vector<std::string> Sql(const std::string& statement) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open((data_ / "user.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }
  void Exec(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "user.mdb").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  size_t RowCount() { return std::stoul(Sql("SELECT count(*) FROM User_Table").at(0)); }

  db_test::TempDir dir_;
  fs::path data_;
  db_test::ScopedEnv dataEnv_;
  db_test::ScopedEnv masterEnv_;
  db_test::ScopedEnv traceEnv_;
};

}  // namespace user_test
