// A running library on a fresh data directory for the hostile-input tests:
// the data directory seeded from the build's templates (without user.mdb
// and Key, so the start provisions the administrator), a private default
// directory that a test may damage, a master key of its own, and the
// controllable host clock and trace of fake_host.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db_utils/db_utils.h"
#include "fake_host.h"
#include "log_fixture.h"
#include "reliability_support.h"
#include "temp_dir.h"

namespace reliability {

namespace fh = db_test::fake_host;

// The host's lists: user items are the host's to free, bookmark items are
// handed back with a search that matches nothing.
struct UserList {
  ~UserList() {
    for (DB_USER_ITEM*& item : list.items) {
      delete item;
      item = nullptr;
    }
  }
  DB_USER_LIST list{};
};

struct MarkList {
  ~MarkList() {
    DB_MARK_QUERY none{};
    std::strcpy(none.bmName, "\x01no such bookmark");
    _db_mark_Search(&none, &list);
  }
  DB_MARK_LIST list{};
};

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture()
      : data_(dir_.path() / "data"),
        defaults_(dir_.path() / "default"),
        master_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()) {
    db_test::SeedDataDir(data_);
    fs::remove(data_ / "user.mdb");
    fs::remove_all(data_ / "Key");
    fs::copy(db_test::DefaultDir(), defaults_, fs::copy_options::recursive);
    fh::SetDataDir(data_.string());
    fh::SetDefaultDir(defaults_.string());
    fh::ClearTrace();
    fh::Freeze(fh::StampOfLocal(2024, 5, 10, 12));
  }
  ~StoreFixture() override {
    _db_utils_Exit();
    fh::Unfreeze();
    fh::SetDataDir("");
    fh::SetDefaultDir("");
  }

  fs::path Day(int y, int m, int d) const { return data_ / "Log" / db_test::DayFileName(y, m, d); }
  fs::path Today() const { return Day(2024, 5, 10); }
  std::vector<std::string> Notes(const fs::path& day) {
    return QueryColumn(day, "SELECT logNote FROM Log_Table ORDER BY logNo");
  }
  static int TraceCount(const std::string& needle) { return db_test::CountTraceLines(needle); }
  static void WriteGarbage(const fs::path& file, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  db_test::TempDir dir_;
  fs::path data_;
  fs::path defaults_;
  db_test::ScopedEnv master_;
};

}  // namespace reliability
