// The generated templates: tables with their columns in order, numbers that
// the database assigns and never reuses, case-insensitive text equality, WAL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One connection to an existing database, closed at scope end. The open flags leave out creation,
// so a missing file is a test failure and not a new empty database. Errors are reported with
// EXPECT, so the test carries on and shows later mismatches too.
class Db {
 public:
  explicit Db(const fs::path& p) { EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
    // The message is allocated by SQLite and must be freed with its own function; a null pointer
    // is accepted when the statement succeeded.
    sqlite3_free(err);
  }
  // First column of every row, as text.
  std::vector<std::string> Column(const std::string& sql, int col = 0) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // A failed prepare leaves st null, which skips the loop and yields an empty result. A NULL
    // value comes back as "", the same as empty text.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, col);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The tests rely on the column order: columns[0] is the number the database assigns, and
// columns[1] is the one whose storage type is checked.
struct Template {
  const char* file;
  const char* table;
  std::vector<std::string> columns;
  const char* insert;  // inserts one row, the number column left to the database
  const char* text_column;
};

// Each insert stores 'Note' in its text_column, which the case-insensitive comparison looks for.
// The bookmark's time is given as the text '5', so finding an integer there shows that the column
// converted it.
const Template kTemplates[] = {
    {"Log/log.mdb", "Log_Table", {"logNo", "logTime", "logType", "logNote"},
     "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (1, 4, 'Note')", "logNote"},
    {"user.mdb", "User_Table", {"usNo", "usName", "usUser", "usKey", "usLevel", "usPwrFun", "usPwrScrH", "usPwrScrL"},
     "INSERT INTO User_Table (usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL) "
     "VALUES ('Note', 'Note', '-1', 1, 0, '4294967295', 0)",
     "usUser"},
    {"mark.mdb", "Bookmark_Table", {"bmNo", "bmTime", "bmName", "bmUser", "bmNote"},
     "INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES ('5', 'Note', 'u', 'n')", "bmName"},
};

TEST(TemplatesTest, KeyFolderExistsAndIsEmpty) {
  const fs::path key = db_test::DefaultDir() / "Key";
  ASSERT_TRUE(fs::is_directory(key));
  EXPECT_TRUE(fs::is_empty(key));
}

TEST(TemplatesTest, EachTemplateHasItsEmptyTableInWalMode) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.file);
    const fs::path file = db_test::DefaultDir() / t.file;
    ASSERT_TRUE(fs::exists(file));
    // Nothing but the database itself: no side files left by the build.
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    // Opening a database in WAL mode can create side files next to it, so a copy is opened and the
    // template stays as built.
    db_test::TempDir dir;
    fs::copy_file(file, dir.path() / "copy.mdb");
    Db db(dir.path() / "copy.mdb");
    // Column 1 of table_info is the column's name; column 0 is just its position.
    EXPECT_EQ(db.Column(std::string("PRAGMA table_info(") + t.table + ")", 1), t.columns);
    EXPECT_EQ(db.Column(std::string("SELECT COUNT(*) FROM ") + t.table), std::vector<std::string>{"0"});
    EXPECT_EQ(db.Column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  }
}

TEST(TemplatesTest, NumbersGrowAndAreNeverReusedAndTextEqualityIgnoresCase) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.file);
    db_test::TempDir dir;
    fs::copy_file(db_test::DefaultDir() / t.file, dir.path() / "copy.mdb");
    Db db(dir.path() / "copy.mdb");
    const std::string key = t.columns[0];
    // The two inserts get 1 and 2. With 2 deleted, the third insert must get 3; a plain integer
    // key would take the highest remaining number plus one and hand out 2 again.
    db.Exec(t.insert);
    db.Exec(t.insert);
    db.Exec(std::string("DELETE FROM ") + t.table + " WHERE " + key + " = 2");
    db.Exec(t.insert);
    EXPECT_EQ(db.Column(std::string("SELECT ") + key + " FROM " + t.table + " ORDER BY " + key),
              (std::vector<std::string>{"1", "3"}));
    // Deleting everything still does not bring the numbers back.
    db.Exec(std::string("DELETE FROM ") + t.table);
    // A plain integer key would restart at 1 in the emptied table; here the count goes on to 4.
    db.Exec(t.insert);
    EXPECT_EQ(db.Column(std::string("SELECT ") + key + " FROM " + t.table), std::vector<std::string>{"4"});
    // Row 4 is the sole row left, so a count of 1 means that its 'Note' matched 'NOTE'.
    EXPECT_EQ(db.Column(std::string("SELECT COUNT(*) FROM ") + t.table + " WHERE " + t.text_column + " = 'NOTE'"),
              std::vector<std::string>{"1"});
    // Numeric columns take decimal text as integers.
    EXPECT_EQ(db.Column(std::string("SELECT typeof(") + t.columns[1] + ") FROM " + t.table),
              std::vector<std::string>{t.columns[1] == "usName" ? "text" : "integer"});
  }
}

}  // namespace
