// Old-format log files through the exports: which titles count, deleting
// them unread, migrating their rows into the day files of the rows' dates,
// and keeping every file whose migration was incomplete in Log/unmigrated/
// instead of deleting rows that never reached a day file.
//
// Old files are copies of the day-file template with rows written through
// the SQLite C API; results are read back the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "db_utils/db_utils.h"
#include "fake_host.h"
#include "removal_fault.h"
#include "wal_sync_fault.h"
#include "log_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace {

using Row = db_test::LogRow;
using db_test::CountTraceLines;
using db_test::DayFileName;

// The open database is closed at scope end.
class Db {
 public:
  explicit Db(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Db() { Close(); }
  void Close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
  }
  void Insert(const Row& r) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO Log_Table (logNo, logTime, logType, logNote) "
                                 "VALUES (?, ?, ?, ?)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(st, 1, r.no);
    sqlite3_bind_int64(st, 2, r.time);
    sqlite3_bind_int(st, 3, r.type);
    sqlite3_bind_text(st, 4, r.note.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class LogMigrationTest : public db_test::LogDirsTest {
 protected:
  fs::path Unmigrated() const { return Log() / "unmigrated"; }
  void ExpectMigratedOnceAndLeftInPlace(const std::function<void()>& lift);

  // An empty database file with a Log_Table, like an old file or a day file.
  static void CopyTemplate(const fs::path& to) { fs::copy_file(Template(), to); }
  static void WriteRows(const fs::path& file, const std::vector<Row>& rows) {
    Db db(file);
    for (const Row& r : rows) db.Insert(r);
  }
  void MakeOldFile(const std::string& name, const std::vector<Row>& rows) {
    CopyTemplate(Log() / name);
    WriteRows(Log() / name, rows);
  }
};

TEST_F(LogMigrationTest, NumberedFilesAreOldAndUpdateWithoutMigratingDeletesOnlyThem) {
  CopyTemplate(Log() / "log_00.mdb");
  MakeOldFile("log_07.mdb", {{1, fh::StampOfLocal(2024, 3, 1), 1, "old row"}});
  std::ofstream(Log() / "log_07.mdb-journal") << "";
  CopyTemplate(Day(2024, 5, 9));

  EXPECT_EQ(_db_utils_IsOldVer(), 1);
  EXPECT_EQ(_db_utils_Update(0), 1);
  EXPECT_EQ(Names(Log()),
            (std::set<std::string>{"log.mdb", "log_00.mdb", DayFileName(2024, 5, 9)}));
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
}

// Each title alone in the Log folder (beside the template): whether it counts
// as old-format, and so whether Update(0) deletes it.
TEST_F(LogMigrationTest, WhichTitlesCountAsOldFormat) {
  const struct {
    std::string name;
    bool old;
  } cases[] = {
      {"log_07.mdb", true},
      {"log_7.mdb", true},
      {"log_123.mdb", true},  // reads 12
      {"log_99x.mdb", true},
      {"log_00.mdb", false},
      {"Log_07.mdb", false},
      {"LOG_07.mdb", false},
      {"log_xx.mdb", false},
      {"log_.mdb", false},
      {"log07.mdb", false},
      {"log_07.MDB", false},
      {"2024-01-05.mdb", false},
      {"log_07" + std::string(60, 'x') + ".mdb", false},  // longer than a title buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyTemplate(Log() / c.name);
    EXPECT_EQ(_db_utils_IsOldVer(), c.old ? 1 : 0);
    EXPECT_EQ(_db_utils_Update(0), 1);
    EXPECT_EQ(fs::exists(Log() / c.name), !c.old);
    fs::remove(Log() / c.name);
  }

  // The template itself and a folder of an old file's name are no old files.
  fs::create_directory(Log() / "log_05.mdb");
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
  EXPECT_EQ(_db_utils_Update(1), 1);
  EXPECT_TRUE(fs::is_directory(Log() / "log_05.mdb"));
  EXPECT_TRUE(fs::exists(Log() / "log.mdb"));
}

// Rows in logNo order on days D1, D1, D2, D1, stored in another physical
// order, some of them still in the old file's WAL.
TEST_F(LogMigrationTest, RowsLandInTheDayFilesOfTheirDatesWithNewNumbers) {
  const int64_t t1 = fh::StampOfLocal(2024, 3, 1, 0, 0, 1);
  const int64_t t2 = fh::StampOfLocal(2024, 3, 2, 23, 59, 59);
  const std::vector<Row> old = {
      {10, t1, 1, "first"},
      {20, t1 + 5, 2, "it's a 'quote'; DROP TABLE Log_Table; --"},
      {30, t2, 3, "second day"},
      {40, t1 + 9, 4, "back to the first day"},
  };
  // D1 already holds a row of its own; D2 does not exist yet.
  CopyTemplate(Day(2024, 3, 1));
  WriteRows(Day(2024, 3, 1), {{1, t1 - 1, 9, "already there"}});
  CopyTemplate(Log() / "log_07.mdb");
  {
    Db db(Log() / "log_07.mdb");
    db.Exec("PRAGMA journal_mode=WAL");
    ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    for (int i : {3, 0, 2, 1}) db.Insert(old[i]);
  }
  ASSERT_TRUE(fs::exists(Log() / "log_07.mdb-wal"));

  EXPECT_EQ(_db_utils_Update(1), 1);

  std::vector<Row> d1 = db_test::ReadLogRows(Day(2024, 3, 1));
  ASSERT_EQ(d1.size(), 4u);
  EXPECT_EQ(d1[0].note, "already there");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(d1[i].no, d1[0].no + i) << "numbered by the day file";
  const Row* expectedD1[] = {&old[0], &old[1], &old[3]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d1[i + 1].time, expectedD1[i]->time);
    EXPECT_EQ(d1[i + 1].type, expectedD1[i]->type);
    EXPECT_EQ(d1[i + 1].note, expectedD1[i]->note);
  }
  std::vector<Row> d2 = db_test::ReadLogRows(Day(2024, 3, 2));
  ASSERT_EQ(d2.size(), 1u);
  EXPECT_EQ(d2[0].no, 1);
  EXPECT_EQ(d2[0].time, t2);
  EXPECT_EQ(d2[0].type, 3);
  EXPECT_EQ(d2[0].note, "second day");

  EXPECT_EQ(_db_utils_IsOldVer(), 0);
  for (const char* gone : {"log_07.mdb", "log_07.mdb-wal", "log_07.mdb-shm", "unmigrated"}) {
    EXPECT_FALSE(fs::exists(Log() / gone)) << gone;
  }
  EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
}

// The migration creates the day files of its rows' dates as the writer
// does: the file of the same date a year earlier goes only when the purge at
// a start today (10 May 2024) would delete it too, so a row stamped a year
// ahead leaves today's file and its rows in place.
TEST_F(LogMigrationTest, NewDayFilesTakeTheYearEarlierFileOnlyWhenThePurgeWould) {
  const auto notes = [](const fs::path& file) {
    std::vector<std::string> found;
    for (const Row& r : db_test::ReadLogRows(file)) found.push_back(r.note);
    return found;
  };
  CopyTemplate(Day(2023, 3, 1));
  CopyTemplate(Day(2024, 5, 10));
  WriteRows(Day(2024, 5, 10), {{1, fh::StampOfLocal(2024, 5, 10, 8), 1, "today's row"}});
  MakeOldFile("log_07.mdb", {{1, fh::StampOfLocal(2024, 3, 1), 1, "a past day"},
                             {2, fh::StampOfLocal(2025, 5, 10), 1, "a year ahead"}});

  EXPECT_EQ(_db_utils_Update(1), 1);

  EXPECT_FALSE(fs::exists(Day(2023, 3, 1)));
  EXPECT_EQ(notes(Day(2024, 3, 1)), std::vector<std::string>{"a past day"});
  EXPECT_EQ(notes(Day(2024, 5, 10)), std::vector<std::string>{"today's row"});
  EXPECT_EQ(notes(Day(2025, 5, 10)), std::vector<std::string>{"a year ahead"});
  EXPECT_FALSE(fs::exists(Log() / "log_07.mdb"));
}

// Files the migration cannot read at all are moved aside with their content.
TEST_F(LogMigrationTest, UnreadableOldFileIsMovedAsideNotDeleted) {
  const struct {
    const char* what;
    const char* sql;    // nullptr: not a database at all
    const char* check;  // a query that still finds the content afterwards
  } cases[] = {
      {"no Log_Table", "CREATE TABLE Other (x INTEGER); INSERT INTO Other VALUES (42);",
       "SELECT x FROM Other"},
      {"Log_Table without logNote",
       "CREATE TABLE Log_Table (logNo INTEGER PRIMARY KEY, logTime INTEGER, logType INTEGER);"
       "INSERT INTO Log_Table VALUES (42, 2, 3);",
       "SELECT logNo FROM Log_Table"},
      {"not a database", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Unmigrated());
    const fs::path file = Log() / "log_07.mdb";
    const std::string garbage(4096, 'z');
    if (c.sql != nullptr) {
      Db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).Exec(c.sql);
    } else {
      std::ofstream(file) << garbage;
    }

    EXPECT_EQ(_db_utils_Update(1), 1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(_db_utils_IsOldVer(), 0);
    EXPECT_EQ(Names(Log()), (std::set<std::string>{"log.mdb", "unmigrated"}));
    const fs::path moved = Unmigrated() / "log_07.mdb";
    if (c.check == nullptr) {
      EXPECT_EQ(db_test::ReadWholeFile(moved), garbage);
      continue;
    }
    Db db(moved, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), c.check, -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 42);
    sqlite3_finalize(st);
  }
}

// The old file's side files go along: here another process holds the old
// file open, so its WAL (holding the table) outlives the migration's close.
TEST_F(LogMigrationTest, SideFilesMoveAlongWithTheOldFile) {
  const fs::path file = Log() / "log_07.mdb";
  Db holder(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  holder.Exec("PRAGMA journal_mode=WAL");
  ASSERT_EQ(sqlite3_db_config(holder.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
            SQLITE_OK);
  holder.Exec("CREATE TABLE Other (x INTEGER); INSERT INTO Other VALUES (42);");
  ASSERT_TRUE(fs::exists(Log() / "log_07.mdb-wal"));

  EXPECT_EQ(_db_utils_Update(1), 1);
  EXPECT_EQ(Names(Log()), (std::set<std::string>{"log.mdb", "unmigrated"}));
  EXPECT_TRUE(fs::exists(Unmigrated() / "log_07.mdb-wal"));
  EXPECT_TRUE(fs::exists(Unmigrated() / "log_07.mdb-shm"));
  holder.Close();  // without a checkpoint: the table lives on in the moved WAL

  Db moved(Unmigrated() / "log_07.mdb", SQLITE_OPEN_READONLY);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(moved.get(), "SELECT x FROM Other", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 42);
  sqlite3_finalize(st);
}

// Without any template the second day's file cannot be created: the rows
// before it are copied, the migration stops there, and the whole old file
// survives.
TEST_F(LogMigrationTest, RowsOfADayWithoutTemplateStayInTheMovedFile) {
  const int64_t d1 = fh::StampOfLocal(2024, 3, 1);
  const int64_t d2 = fh::StampOfLocal(2024, 3, 2);
  const std::vector<Row> old = {{1, d1, 1, "a"}, {2, d2, 1, "b"}, {3, d2 + 1, 1, "c"},
                                {4, d1 + 1, 1, "d"}};
  MakeOldFile("log_07.mdb", old);
  CopyTemplate(Day(2024, 3, 1));
  RemoveTemplates();

  EXPECT_EQ(_db_utils_Update(1), 1);

  std::vector<Row> first = db_test::ReadLogRows(Day(2024, 3, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].note, "a");
  EXPECT_FALSE(fs::exists(Day(2024, 3, 2)));
  std::vector<Row> kept = db_test::ReadLogRows(Unmigrated() / "log_07.mdb");
  ASSERT_EQ(kept.size(), old.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(kept[i].no, old[i].no);
    EXPECT_EQ(kept[i].time, old[i].time);
    EXPECT_EQ(kept[i].note, old[i].note);
  }
  EXPECT_FALSE(fs::exists(Log() / "log_07.mdb"));
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
  EXPECT_EQ(CountTraceLines("log_07.mdb not fully migrated: day 2024-03-02 cannot be written "
                            "(there is no day-file template in the data or the default "
                            "directory); kept as " + Unmigrated().string() + "/log_07.mdb"),
            1);
}

// A day file that refuses some rows: each refusal is traced, the other rows
// are still copied, and the old file is kept because it was not copied whole.
TEST_F(LogMigrationTest, FailedInsertsAreTracedAndTheOldFileKept) {
  const int64_t d1 = fh::StampOfLocal(2024, 3, 1);
  MakeOldFile("log_07.mdb", {{1, d1, 1, "good 1"}, {2, d1, 1, "bad"}, {3, d1, 1, "good 2"}});
  CopyTemplate(Day(2024, 3, 1));
  Db(Day(2024, 3, 1))
      .Exec("CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_EQ(_db_utils_Update(1), 1);

  std::vector<Row> day = db_test::ReadLogRows(Day(2024, 3, 1));
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].note, "good 1");
  EXPECT_EQ(day[1].note, "good 2");
  EXPECT_EQ(CountTraceLines("DBInsert Fail..."), 1);
  // The line names the day file and the reason the database gave.
  int named = 0;
  for (const std::string& line : fh::TraceLines()) {
    named += line.rfind("DBInsert Fail... " + Day(2024, 3, 1).string() + ": ", 0) == 0 &&
             line.find("refused") != std::string::npos;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(db_test::ReadLogRows(Unmigrated() / "log_07.mdb").size(), 3u);
}

// Rows whose stamp has no calendar date go into the day file of the day of
// the migration (the clock's: 10 May 2024), stamps unchanged, one trace line
// for the run of them; nothing lands in "0000-00-00.mdb".
TEST_F(LogMigrationTest, RowsWithoutACalendarDateGoIntoTheDayFileOfTheMigration) {
  const int64_t dated = fh::StampOfLocal(2024, 3, 1);
  MakeOldFile("log_07.mdb", {{1, INT64_MAX, 1, "max"}, {2, INT64_MIN, 1, "min"}, {3, dated, 1, "dated"}});

  EXPECT_EQ(_db_utils_Update(1), 1);

  std::vector<Row> today = db_test::ReadLogRows(Day(2024, 5, 10));
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].time, INT64_MAX);
  EXPECT_EQ(today[1].time, INT64_MIN);
  ASSERT_EQ(db_test::ReadLogRows(Day(2024, 3, 1)).size(), 1u);
  EXPECT_FALSE(fs::exists(Log() / "0000-00-00.mdb"));
  EXPECT_EQ(CountTraceLines("no calendar date"), 1);
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
}

// A name already taken in unmigrated/ (or by a side file there) is skipped;
// what was there stays untouched.
TEST_F(LogMigrationTest, NameCollisionInUnmigratedAddsASuffix) {
  fs::create_directory(Unmigrated());
  std::ofstream(Unmigrated() / "log_07.mdb") << "earlier";
  std::ofstream(Unmigrated() / "log_07.1.mdb-wal") << "stray side file";
  for (int run = 0; run < 2; ++run) {
    std::ofstream(Log() / "log_07.mdb") << "run " << run;
    EXPECT_EQ(_db_utils_Update(1), 1);
  }
  EXPECT_EQ(db_test::ReadWholeFile(Unmigrated() / "log_07.mdb"), "earlier");
  EXPECT_FALSE(fs::exists(Unmigrated() / "log_07.1.mdb"));
  EXPECT_EQ(db_test::ReadWholeFile(Unmigrated() / "log_07.1.mdb-wal"), "stray side file");
  EXPECT_EQ(db_test::ReadWholeFile(Unmigrated() / "log_07.2.mdb"), "run 0");
  EXPECT_EQ(db_test::ReadWholeFile(Unmigrated() / "log_07.3.mdb"), "run 1");
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
}

// The record a caller of Update reads, since its result is always 1: one
// trace line per kept file naming it, its reason and where it went, and a
// closing line that counts the outcomes and names Log/unmigrated/. Without
// a usable unmigrated folder the kept files stay where they are, and the
// lines say so.
TEST_F(LogMigrationTest, TraceNamesEveryKeptFileAndTheFolderToLookIn) {
  const int64_t d1 = fh::StampOfLocal(2024, 3, 1);
  const std::string log = Log().string();
  const struct {
    const char* what;
    bool folderBlocked;  // a plain file named unmigrated is in the way
    std::string kept03, kept05, summary;
  } cases[] = {
      {"kept in unmigrated/", false,
       "Old log " + log + "/log_03.mdb not fully migrated: cannot be read (file is not a "
           "database); kept as " + log + "/unmigrated/log_03.mdb",
       "Old log " + log + "/log_05.mdb not fully migrated: rows refused: 1; kept as " + log +
           "/unmigrated/log_05.mdb",
       "Old logs: 1 migrated, 0 migrated but left in place, 2 kept in " + log +
           "/unmigrated/, 0 not fully migrated and left in place"},
      {"left in place", true,
       "Old log " + log + "/log_03.mdb not fully migrated: cannot be read (file is not a "
           "database); could not be moved into " + log + "/unmigrated/ (Not a directory), left "
           "in place",
       "Old log " + log + "/log_05.mdb not fully migrated: rows refused: 1; could not be moved "
           "into " + log + "/unmigrated/ (Not a directory), left in place",
       "Old logs: 1 migrated, 0 migrated but left in place, 0 kept in " + log +
           "/unmigrated/, 2 not fully migrated and left in place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Unmigrated());
    for (const char* name : {"log_03.mdb", "log_05.mdb", "log_07.mdb"}) fs::remove(Log() / name);
    fs::remove(Day(2024, 3, 1));
    fh::ClearTrace();
    if (c.folderBlocked) std::ofstream(Unmigrated()) << "in the way";
    std::ofstream(Log() / "log_03.mdb") << std::string(4096, 'z');
    MakeOldFile("log_05.mdb", {{1, d1, 1, "good"}, {2, d1, 1, "bad"}});
    MakeOldFile("log_07.mdb", {{1, d1, 1, "fine"}});
    CopyTemplate(Day(2024, 3, 1));
    Db(Day(2024, 3, 1))
        .Exec("CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_EQ(_db_utils_Update(1), 1);

    std::multiset<std::string> lines;
    for (const std::string& line : fh::TraceLines()) {
      if (line.rfind("Old log", 0) == 0) lines.insert(line);
    }
    EXPECT_EQ(lines, (std::multiset<std::string>{c.kept03, c.kept05, c.summary}));
    EXPECT_EQ(CountTraceLines("DBInsert Fail..."), 1);
    EXPECT_FALSE(fs::exists(Log() / "log_07.mdb"));
    if (c.folderBlocked) {
      EXPECT_TRUE(fs::exists(Log() / "log_03.mdb"));
      EXPECT_TRUE(fs::exists(Log() / "log_05.mdb"));
      EXPECT_EQ(_db_utils_IsOldVer(), 1);
    } else {
      // Each with its migration record, which says what of it was copied.
      EXPECT_EQ(Names(Unmigrated()),
                (std::set<std::string>{"log_03.mdb", "log_03.mdb.migration", "log_05.mdb",
                                       "log_05.mdb.migration"}));
      EXPECT_EQ(db_test::ReadLogRows(Unmigrated() / "log_05.mdb").size(), 2u);
      EXPECT_EQ(_db_utils_IsOldVer(), 0);
    }
  }
}

// Sets or clears the immutable attribute (chattr +i / -i) while it lives;
// ok() is false when the file system or this process's rights refuse it.
class Immutable {
 public:
  explicit Immutable(const fs::path& file) : file_(file) { ok_ = Set(true); }
  ~Immutable() { Lift(); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }
  void Lift() {
    if (ok_) Set(false);
    ok_ = false;
  }

 private:
  bool Set(bool on) const {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  fs::path file_;
  bool ok_ = false;
};

// Rows on two days: more than one batch on the first, a few on the second.
std::vector<Row> TwoDaysOfRows(int firstDayRows, int secondDayRows) {
  const int64_t d1 = fh::StampOfLocal(2024, 3, 1);
  const int64_t d2 = fh::StampOfLocal(2024, 3, 2);
  std::vector<Row> rows;
  for (int i = 0; i < firstDayRows; ++i) {
    rows.push_back({i + 1, d1 + i, 1, "first day " + std::to_string(i)});
  }
  for (int i = 0; i < secondDayRows; ++i) {
    rows.push_back({firstDayRows + i + 1, d2 + i, 2, "second day " + std::to_string(i)});
  }
  return rows;
}

// Each row of the old file is in its day file exactly once.
void ExpectEachRowOnce(const std::vector<Row>& old, const std::vector<fs::path>& dayFiles) {
  std::map<std::string, int> copies;
  for (const fs::path& file : dayFiles) {
    for (const Row& r : db_test::ReadLogRows(file)) ++copies[r.note];
  }
  int missing = 0;
  int repeated = 0;
  for (const Row& r : old) {
    const int n = copies[r.note];
    missing += n == 0;
    repeated += n > 1;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(repeated, 0);
}

// A migrated file whose removal fails stays "migrated, left in place" with
// its record beside it, is never copied again (nor offered to the host as
// waiting), and goes once it can be removed.
void LogMigrationTest::ExpectMigratedOnceAndLeftInPlace(const std::function<void()>& lift) {
  const std::vector<Row> old = TwoDaysOfRows(3, 2);
  const fs::path file = Log() / "log_07.mdb";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(_db_utils_Update(1), 1);
    EXPECT_EQ(db_test::ReadLogRows(Day(2024, 3, 1)).size(), 3u);
    EXPECT_EQ(db_test::ReadLogRows(Day(2024, 3, 2)).size(), 2u);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(Log() / "log_07.mdb.migration"));
    EXPECT_EQ(_db_utils_IsOldVer(), 0);
  }
  EXPECT_EQ(CountTraceLines("Old log " + file.string() +
                            " migrated, left in place: it cannot be removed (Operation not "
                            "permitted)"),
            2);
  EXPECT_EQ(CountTraceLines("Old logs: 0 migrated, 1 migrated but left in place, 0 kept"), 2);
  lift();
  EXPECT_EQ(_db_utils_Update(1), 1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(Log() / "log_07.mdb.migration"));
  ExpectEachRowOnce(old, {Day(2024, 3, 1), Day(2024, 3, 2)});
  EXPECT_EQ(CountTraceLines("Old logs: 1 migrated, 0 migrated but left in place"), 1);
}

TEST_F(LogMigrationTest, AFileWhoseRemovalIsRefusedIsMigratedOnceAndLeftInPlace) {
  MakeOldFile("log_07.mdb", TwoDaysOfRows(3, 2));
  db_test::RefusedRemoval refused("/Log/log_07.mdb", EPERM);  // unlink and rename alike
  ExpectMigratedOnceAndLeftInPlace([] { db_test::ClearRemovalFault(); });
}

TEST_F(LogMigrationTest, AnImmutableFileIsMigratedOnceAndLeftInPlace) {
  MakeOldFile("log_07.mdb", TwoDaysOfRows(3, 2));
  Immutable immutable(Log() / "log_07.mdb");
  if (!immutable.ok()) {
    GTEST_SKIP() << "the immutable attribute cannot be set here (needs root and a file system "
                    "that has it): "
                 << std::strerror(errno);
  }
  ExpectMigratedOnceAndLeftInPlace([&] { immutable.Lift(); });
}

// A crash right after a commit, before anything else is written: the next
// migration learns from the record which rows landed and copies the rest.
TEST_F(LogMigrationTest, AMigrationCutShortAfterACommitIsTakenUpWithoutRepeatingARow) {
  const std::vector<Row> old = TwoDaysOfRows(1500, 10);  // two batches on the first day
  MakeOldFile("log_07.mdb", old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The log's first sync is that of its header, the second the commit's.
    wal_sync_fault_ExitAfter((DayFileName(2024, 3, 1) + "-wal").c_str(), 2, 42);
    _db_utils_Update(1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the migration did not reach its first commit";
  ASSERT_EQ(db_test::ReadLogRows(Day(2024, 3, 1)).size(), 1000u);  // the first batch
  ASSERT_TRUE(fs::exists(Log() / "log_07.mdb"));

  EXPECT_EQ(_db_utils_Update(1), 1);

  ExpectEachRowOnce(old, {Day(2024, 3, 1), Day(2024, 3, 2)});
  EXPECT_EQ(db_test::ReadLogRows(Day(2024, 3, 1)).size(), 1500u);
  EXPECT_FALSE(fs::exists(Log() / "log_07.mdb"));
  EXPECT_FALSE(fs::exists(Log() / "log_07.mdb.migration"));
  EXPECT_FALSE(fs::exists(Unmigrated()));
}

// A commit whose sync fails (the disk said EIO after the frames were
// written): the file is kept in unmigrated/ with its record, and taken up
// again once it is back in Log/ (here moved back by hand, without its
// record, which is found by the file's identity) without repeating a row.
// With a reader attached when the commit fails, the frames stay in the
// write-ahead log and the transaction may surface after all when the log's
// index is rebuilt: the retry then finds those rows there.
TEST_F(LogMigrationTest, ACommitThatFailedIsCheckedAndTheKeptFileRetriedWithoutRepeatingARow) {
  const struct {
    const char* what;
    const char* failingDay;  // the day file whose commit fails
    bool readerAttached;
  } cases[] = {
      {"the first commit fails", "2024-03-01", false},
      {"the first commit fails under a reader", "2024-03-01", true},
      {"the second day's commit fails", "2024-03-02", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Unmigrated());
    for (const auto& day : {Day(2024, 3, 1), Day(2024, 3, 2)}) {
      fs::remove(day);
      CopyTemplate(day);
    }
    const std::vector<Row> old = TwoDaysOfRows(1500, 10);
    MakeOldFile("log_07.mdb", old);
    {
      // The log's first sync is that of its header; the second, the commit's.
      wal_sync_fault_FailAfter((std::string(c.failingDay) + ".mdb-wal").c_str(), 1, 1);
      std::unique_ptr<Db> reader;
      if (c.readerAttached) {
        reader = std::make_unique<Db>(Day(2024, 3, 1), SQLITE_OPEN_READONLY);
        reader->Exec("SELECT count(*) FROM Log_Table");
      }
      EXPECT_EQ(_db_utils_Update(1), 1);
      wal_sync_fault_FailNext("", 0);
    }  // the reader leaves: the next open rebuilds the log's index
    ASSERT_TRUE(fs::exists(Unmigrated() / "log_07.mdb"));
    EXPECT_EQ(CountTraceLines(std::string("not fully migrated: the commit into day ") +
                              c.failingDay + " failed"),
              1);
    fs::rename(Unmigrated() / "log_07.mdb", Log() / "log_07.mdb");

    EXPECT_EQ(_db_utils_Update(1), 1);

    ExpectEachRowOnce(old, {Day(2024, 3, 1), Day(2024, 3, 2)});
    EXPECT_EQ(db_test::ReadLogRows(Day(2024, 3, 1)).size(), 1500u);
    EXPECT_EQ(db_test::ReadLogRows(Day(2024, 3, 2)).size(), 10u);
    EXPECT_FALSE(fs::exists(Log() / "log_07.mdb"));
    EXPECT_EQ(Names(Unmigrated()), std::set<std::string>{});
    fh::ClearTrace();
  }
}

// A record that cannot be read might have said that rows were copied: the
// file is left as it is rather than copied again.
TEST_F(LogMigrationTest, AFileWhoseRecordCannotBeReadIsLeftAlone) {
  MakeOldFile("log_07.mdb", TwoDaysOfRows(3, 0));
  std::ofstream(Log() / "log_07.mdb.migration") << "not a record\n";

  EXPECT_EQ(_db_utils_Update(1), 1);

  EXPECT_FALSE(fs::exists(Day(2024, 3, 1)));
  EXPECT_TRUE(fs::exists(Log() / "log_07.mdb"));
  EXPECT_EQ(CountTraceLines("Old log " + (Log() / "log_07.mdb").string() +
                            " not migrated: its migration record " +
                            (Log() / "log_07.mdb.migration").string() +
                            " cannot be read (not a record this library reads); left in place"),
            1);
}

// Deleting unread keeps nothing; the closing line says how many went.
TEST_F(LogMigrationTest, TraceCountsTheFilesDeletedUnread) {
  CopyTemplate(Log() / "log_03.mdb");
  std::ofstream(Log() / "log_05.mdb") << "not even a database";
  EXPECT_EQ(_db_utils_Update(0), 1);
  std::vector<std::string> lines;
  for (const std::string& line : fh::TraceLines()) {
    if (line.rfind("Old log", 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"Old logs: 2 deleted unread, 0 could not be removed"});
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
}

TEST_F(LogMigrationTest, NothingToMigrateChangesNothing) {
  CopyTemplate(Day(2024, 5, 9));
  const std::set<std::string> before = Names(Log());
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
  EXPECT_EQ(_db_utils_Update(1), 1);
  EXPECT_EQ(Names(Log()), before);

  fs::remove_all(Log());
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
  EXPECT_EQ(_db_utils_Update(1), 1);
  EXPECT_FALSE(fs::exists(Log()));
}

// Concurrency: the writer of the running log store fills today's file while
// the migration inserts into the same file through connections of its own.
TEST_F(LogMigrationTest, MigratesWhileTheLogStoreWritesTheSameDay) {
  const int oldRows = 2000;
  const int liveItems = 2000;
  const int64_t today = fh::StampOfLocal(2024, 5, 10, 8);
  std::vector<Row> old;
  for (int i = 0; i < oldRows; ++i) old.push_back({i + 1, today + i, 5, "old " + std::to_string(i)});
  MakeOldFile("log_03.mdb", old);
  ASSERT_EQ(_db_utils_Init(), 1);

  std::atomic<bool> go{false};
  std::thread host([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < liveItems; ++i) _db_log_System(("live " + std::to_string(i)).c_str());
  });
  go.store(true);
  EXPECT_EQ(_db_utils_Update(1), 1);
  host.join();
  _db_utils_Exit();

  std::vector<Row> rows = db_test::ReadLogRows(Day(2024, 5, 10));
  int migrated = 0, live = 0, nextOld = 0, nextLive = 0;
  for (const Row& r : rows) {
    if (r.note.rfind("old ", 0) == 0) {
      EXPECT_EQ(r.note, "old " + std::to_string(nextOld++));  // logNo order kept
      ++migrated;
    } else {
      EXPECT_EQ(r.note, "live " + std::to_string(nextLive++));
      ++live;
    }
  }
  EXPECT_EQ(migrated, oldRows);
  EXPECT_EQ(live, liveItems);
  EXPECT_EQ(CountTraceLines("DBInsert Fail"), 0);
  EXPECT_FALSE(fs::exists(Log() / "log_03.mdb"));
  EXPECT_EQ(_db_utils_IsOldVer(), 0);
}

}  // namespace
