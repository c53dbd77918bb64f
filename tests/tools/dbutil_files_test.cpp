// dbutil days, migrate and check on real files: the purge forecast, old
// files listed and moved, and the problems check finds in damaged files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "dbutil_runner.h"
#include "temp_dir.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A database in place of the file, holding one table made by the statement.
void ReplaceWithTable(const fs::path& file, const char* create) {
  fs::remove(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, create, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The date is taken once, in SetUp, and given to the commands that would
// otherwise take their own.
class DbutilFilesTest : public DbutilFixture {
 protected:
  void SetUp() override { LocalToday(year_, month_, day_); }
  int year_ = 0, month_ = 0, day_ = 0;
};

TEST_F(DbutilFilesTest, DaysForecastsThePurgeOfTheNextStart) {
  // Last year's file of this month goes; last year's next month and this
  // year's files stay (December has no next month: then only "goes" is seen).
  SeedDay(DayFile(year_ - 1, month_, 1), year_ - 1, month_, 1, {{9, 30, 0, 1, "a"}, {17, 0, 5, 2, "b"}});
  SeedDay(DayFile(year_, 1, 1), year_, 1, 1, {});
  if (month_ < 12) SeedDay(DayFile(year_ - 1, month_ + 1, 1), year_ - 1, month_ + 1, 1, {});
  SeedDay(LogDir() / "log_07.mdb", 2000, 1, 1, {{1, 0, 0, 1, "old"}});  // not a day file

  // The forecast for the date the test took, not the tool's own today.
  const std::string today = DayText(year_, month_, day_);
  const json days = DbutilJson({"days", "--at", today});
  std::map<std::string, json> byDay;
  for (const auto& row : days["rows"]) byDay[row["day"]] = row;
  const std::string lastYear = DayText(year_ - 1, month_, 1);
  const std::string thisYear = DayText(year_, 1, 1);
  const std::string nextMonth = DayText(year_ - 1, month_ + 1, 1);
  ASSERT_EQ(byDay.size(), month_ < 12 ? 3u : 2u) << days.dump(2);
  EXPECT_EQ(byDay[lastYear]["nextStart"], "purge");
  EXPECT_EQ(byDay[lastYear]["rows"], 2);
  EXPECT_EQ(byDay[lastYear]["first"], "09:30:00.000");
  EXPECT_EQ(byDay[lastYear]["last"], "17:00:05.000");
  EXPECT_EQ(byDay[thisYear]["nextStart"], "keep");
  EXPECT_EQ(byDay[thisYear]["rows"], 0);
  if (month_ < 12) {
    EXPECT_EQ(byDay[nextMonth]["nextStart"], "keep");
  }

  EXPECT_EQ(days["today"], today);
  const Result csv = Dbutil({"days", "--at", today, "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), byDay.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"day", "rows", "first", "last", "size", "nextStart"}));
  EXPECT_EQ(rows[1][0], lastYear);  // sorted by name, the oldest first
  EXPECT_EQ(rows[1][5], "purge");

  const Result table = Dbutil({"days", "--at", today});
  EXPECT_NE(table.out.find("1 would go at the next start"), std::string::npos) << table.out;
  // Looking changes nothing: the file is still there.
  EXPECT_TRUE(fs::exists(DayFile(year_ - 1, month_, 1)));
}

// West of Greenwich the first stamp of 1970 falls on 1969-12-31, and the
// writer puts it into that day's file: every command reads that day as it
// lists it (the same rule of which dates have day files).
TEST_F(DbutilFilesTest, ADayBefore1970IsListedAndReadAlike) {
  db_test::ScopedEnv zone("TZ", "America/New_York");
  const fs::path file = DayFile(1969, 12, 31);
  SeedDay(file, 1969, 12, 31, {});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO Log_Table (logTime, logType, logNote) "
                         "VALUES (0, 1, 'the epoch')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const json days = DbutilJson({"days", "--at", "1970-01-15"});
  ASSERT_EQ(days["rows"].size(), 1u) << days.dump(2);
  EXPECT_EQ(days["rows"][0]["day"], "1969-12-31");
  EXPECT_EQ(days["rows"][0]["rows"], 1);
  EXPECT_EQ(days["rows"][0]["first"], "19:00:00.000");
  for (const std::vector<std::string>& question :
       {std::vector<std::string>{"log", "1969-12-31"},
        {"log", "--since", "1969-12-31", "--until", "1970-01-01"},
        {"log", "--since", "1969-12-31 18:59", "--until", "1969-12-31 19:00"},
        {"stats", "--since", "1969-12-31", "--until", "1969-12-31", "--by", "day"}}) {
    SCOPED_TRACE(testing::PrintToString(question));
    std::vector<std::string> args = question;
    args.insert(args.end(), {"--format", "json"});
    const Result result = Dbutil(args);
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find(question[0] == "log" ? "the epoch" : "1969-12-31"),
              std::string::npos)
        << result.out;
  }
}

TEST_F(DbutilFilesTest, MigrateListsOldFilesThenMovesTheirRows) {
  // Rows of this month: the next start keeps them, so migrate does not ask.
  SeedDay(LogDir() / "log_03.mdb", year_, month_, 1,
          {{10, 0, 0, 1, "old one"}, {10, 0, 1, 3, "old two"}, {11, 0, 0, 4, "old three"}});
  SeedDay(LogDir() / "log_x.mdb", year_, month_, 1, {});  // "log_%02d" reads nothing: not old format

  const json listed = DbutilJson({"migrate", "--check"});
  ASSERT_EQ(listed["rows"].size(), 1u) << listed.dump(2);
  EXPECT_EQ(listed["rows"][0]["file"], "log_03.mdb");
  EXPECT_EQ(listed["rows"][0]["number"], 3);
  EXPECT_EQ(listed["rows"][0]["rows"], 3);
  EXPECT_TRUE(fs::exists(LogDir() / "log_03.mdb"));  // --check changes nothing

  const Result moved = Dbutil({"migrate"});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_NE(moved.out.find("migrated 1 of 1 old-format file (3 rows)"), std::string::npos)
      << moved.out;
  EXPECT_FALSE(fs::exists(LogDir() / "log_03.mdb"));
  const json day = DbutilJson({"log", DayText(year_, month_, 1)});
  ASSERT_EQ(day["rows"].size(), 3u) << day.dump(2);
  EXPECT_EQ(day["rows"][2]["note"], "old three");
  EXPECT_EQ(day["rows"][2]["type"], "event");
}

TEST_F(DbutilFilesTest, DiscardAsksUnlessTold) {
  SeedDay(LogDir() / "log_01.mdb", 2026, 3, 4, {{10, 0, 0, 1, "old"}});
  const Result refused = Dbutil({"migrate", "--discard"});  // stdin is no terminal
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::exists(LogDir() / "log_01.mdb"));

  const Result discarded = Dbutil({"migrate", "--discard", "--yes"});
  ASSERT_EQ(discarded.code, 0) << discarded.err;
  EXPECT_FALSE(fs::exists(LogDir() / "log_01.mdb"));
  EXPECT_FALSE(fs::exists(DayFile(2026, 3, 4)));  // the rows went unread
}

// An old file of rows on 1 March 2024, one of which ("refused") the day file
// refuses through a trigger until it is dropped.
class DbutilMigrateTest : public DbutilFilesTest {
 protected:
  static constexpr const char* kRefuse =
      "CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;";

  void SeedOldFile(const std::vector<std::string>& notes) {
    std::vector<SeedRow> rows;
    for (size_t i = 0; i < notes.size(); ++i) {
      rows.push_back({10, static_cast<int>(i), 0, 1, notes[i]});
    }
    SeedDay(LogDir() / "log_03.mdb", 2024, 3, 1, rows);
  }
  fs::path Kept() const { return LogDir() / "unmigrated" / "log_03.mdb"; }
  // Each note of the old file's, as often as the day file holds it.
  std::map<std::string, int> Copies() const {
    std::map<std::string, int> copies;
    for (const SqlRow& row : SqlRows(DayFile(2024, 3, 1))) ++copies[row.note];
    return copies;
  }
};

// A kept file is named by check and by migrate --check with what of it is
// in the day files and why it was kept; --retry copies the rest and no row
// twice, and takes up no kept file that has no record of what was copied.
TEST_F(DbutilMigrateTest, KeptFilesAreListedAndRetriedWithoutRepeatingARow) {
  SeedOldFile({"one", "two", "refused", "four", "five"});
  SeedDay(DayFile(2024, 3, 1), 2024, 3, 1, {});
  {
    sqlite3* day = nullptr;
    ASSERT_EQ(sqlite3_open(DayFile(2024, 3, 1).c_str(), &day), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(day, kRefuse, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(day);
  }
  const Result migrated = Dbutil({"migrate", "--yes"});
  EXPECT_EQ(migrated.code, 1);
  EXPECT_NE(migrated.out.find("kept aside: log_03.mdb was not fully migrated (rows refused: 1)"),
            std::string::npos)
      << migrated.out;
  ASSERT_TRUE(fs::exists(Kept()));

  const std::string told = Kept().string() +
                           " was kept aside by the migration of log_03.mdb (rows refused: 1): 4 "
                           "of its 5 rows are in the day files; 'dbutil migrate --retry'";
  const Result checked = Dbutil({"check"});
  EXPECT_NE(checked.out.find("note: " + told), std::string::npos) << checked.out;
  const Result listed = Dbutil({"migrate", "--check"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find(told), std::string::npos) << listed.out;
  const json rows = DbutilJson({"migrate", "--check"})["rows"];
  ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
  EXPECT_EQ(rows[0]["folder"], "Log/unmigrated");
  EXPECT_EQ(rows[0]["state"], "kept");
  EXPECT_EQ(rows[0]["rows"], 5);
  EXPECT_EQ(rows[0]["copied"], 4);
  EXPECT_EQ(rows[0]["reason"], "rows refused: 1");

  {
    sqlite3* day = nullptr;
    ASSERT_EQ(sqlite3_open(DayFile(2024, 3, 1).c_str(), &day), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(day, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(day);
  }
  const Result retried = Dbutil({"migrate", "--retry", "--yes"});
  EXPECT_EQ(retried.code, 0) << retried.out << retried.err;
  EXPECT_EQ(Copies(), (std::map<std::string, int>{
                          {"one", 1}, {"two", 1}, {"refused", 1}, {"four", 1}, {"five", 1}}));
  EXPECT_FALSE(fs::exists(Kept()));
  EXPECT_TRUE(fs::is_empty(LogDir() / "unmigrated"));
  const Result again = Dbutil({"migrate", "--retry"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("nothing to retry"), std::string::npos) << again.out;

  // A kept file without a record (as an earlier version kept them) may
  // have rows in the day files already: it is not taken up.
  SeedDay(Kept(), 2024, 3, 1, {{11, 0, 0, 1, "unrecorded"}});
  const Result refused = Dbutil({"migrate", "--retry", "--yes"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("not retried: " + Kept().string() +
                             ": it has no record of what the migration copied"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::exists(Kept()));
  EXPECT_EQ(Copies().count("unrecorded"), 0u);
}

// A backup carries the migration records along: in the copy, the kept file
// is taken up where it stopped, and no row is copied twice there either.
TEST_F(DbutilMigrateTest, ABackupKeepsWhatTheRecordsSay) {
  SeedOldFile({"one", "refused", "three"});
  SeedDay(DayFile(2024, 3, 1), 2024, 3, 1, {});
  auto exec = [](const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  };
  exec(DayFile(2024, 3, 1), kRefuse);
  ASSERT_EQ(Dbutil({"migrate", "--yes"}).code, 1);
  ASSERT_TRUE(fs::exists(Kept()));

  db_test::TempDir copies;
  const fs::path copy = copies.path() / "copy";
  const Result backup = Dbutil({"backup", copy.string()});
  ASSERT_EQ(backup.code, 0) << backup.out << backup.err;
  EXPECT_TRUE(fs::exists(copy / "Log" / "unmigrated" / "log_03.mdb.migration"));
  exec(copy / "Log" / "2024-03-01.mdb", "DROP TRIGGER refuse");
  const Result retried =
      dbutil_test::Run({"--data-dir", copy.string(), "--trace", "off", "migrate", "--retry", "--yes"});
  EXPECT_EQ(retried.code, 0) << retried.out << retried.err;
  std::map<std::string, int> copied;
  for (const SqlRow& row : SqlRows(copy / "Log" / "2024-03-01.mdb")) ++copied[row.note];
  EXPECT_EQ(copied, (std::map<std::string, int>{{"one", 1}, {"refused", 1}, {"three", 1}}));
}

// A migration that cannot write says which write failed and why, in the
// system's words, never that the old file "cannot be read"; it changes
// nothing in a folder where nothing can be written.
TEST_F(DbutilMigrateTest, AFailedWriteIsNamed) {
  SeedOldFile({"one", "two"});
  ReadOnlyView view(data_.path());
  if (!view.ok()) GTEST_SKIP() << "no read-only view of the data folder: " << view.why();
  const std::string log = (view.path() / "Log").string();
  const std::string cause = geteuid() == 0 ? log + " is on a read-only file system (Read-only "
                                                   "file system)"
                                           : "may not write in the folder " + log;
  const auto before = TreeSnapshot(data_.path());
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"migrate", "--yes"}, {"migrate", "--discard", "--yes"}}) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> args{"--data-dir", view.path().string(), "--trace", "off"};
    args.insert(args.end(), command.begin(), command.end());
    const Result result = dbutil_test::Run(args);
    EXPECT_EQ(result.code, 1);
    const std::string failed = command[1] == "--discard" ? "could not be removed: "
                                                         : "could not be migrated: ";
    EXPECT_NE(result.err.find(log + "/log_03.mdb " + failed), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(cause), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("cannot be read"), std::string::npos) << result.err;
    EXPECT_EQ(TreeSnapshot(data_.path()), before);
  }
}

// The same on a file system that is full, with room from none to enough in
// steps of 8 KiB: with none the record cannot be made and the file is not
// touched; with a little, some write of the migration fails; every failure
// says that no space is left, none that the old file cannot be read.
TEST_F(DbutilMigrateTest, AFullDiskIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  }
  db_test::TempDir disk;
  ASSERT_EQ(mount("tmpfs", disk.str().c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
  SeedOldFile({"one", "two"});
  const fs::path data = disk.path() / "data";
  const fs::path filler = disk.path() / "filler";
  int untouched = 0;
  int kept = 0;
  bool migrated = false;
  for (uintmax_t room = 0; room <= 256 * 1024 && !migrated; room += 8 * 1024) {
    SCOPED_TRACE(room);
    fs::remove(filler);
    fs::remove_all(data);
    fs::create_directories(data / "Log");
    fs::copy_file(LogDir() / "log.mdb", data / "Log" / "log.mdb");
    fs::copy_file(LogDir() / "log_03.mdb", data / "Log" / "log_03.mdb");
    const uintmax_t free = fs::space(disk.path()).available;
    std::ofstream(filler, std::ios::binary) << std::string(free > room ? free - room : 0, 'x');
    const Result result =
        dbutil_test::Run({"--data-dir", data.string(), "--trace", "off", "migrate", "--yes"});
    if (result.code == 0) {
      migrated = true;
      continue;
    }
    EXPECT_EQ(result.code, 1);
    const std::string told = result.out + result.err;
    EXPECT_TRUE(told.find("no space is left") != std::string::npos ||
                told.find("no space left") != std::string::npos ||
                told.find("No space left on device") != std::string::npos ||
                told.find("database or disk is full") != std::string::npos)
        << told;
    EXPECT_EQ(told.find("cannot be read"), std::string::npos) << told;
    EXPECT_EQ(told.find("()"), std::string::npos) << told;
    if (fs::exists(data / "Log" / "log_03.mdb")) {
      ++untouched;
      EXPECT_NE(result.err.find((data / "Log" / "log_03.mdb").string() +
                                " could not be migrated: no space left on the file system of " +
                                (data / "Log").string()),
                std::string::npos)
          << result.err;
    } else {
      ++kept;
      EXPECT_NE(result.out.find("kept aside: log_03.mdb was not fully migrated ("),
                std::string::npos)
          << result.out;
    }
  }
  EXPECT_GT(untouched, 0);
  EXPECT_GT(kept, 0);
  EXPECT_TRUE(migrated);
  umount2(disk.str().c_str(), MNT_DETACH);
}

// A migrated file that cannot be removed (immutable) is told as migrated
// and left in place, listed so, and never copied again.
TEST_F(DbutilMigrateTest, AMigratedFileThatCannotBeRemovedIsToldSo) {
  SeedOldFile({"one", "two"});
  const fs::path old = LogDir() / "log_03.mdb";
  const int fd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) ::close(fd);
  if (!immutable) GTEST_SKIP() << "the immutable attribute cannot be set here: " << std::strerror(errno);
  for (int run = 0; run < 2; ++run) {
    const Result result = Dbutil({"--trace", "off", "migrate", "--yes"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("migrated, left in place: " + old.string() +
                              ": it cannot be removed (Operation not permitted); its rows are all "
                              "in the day files, and it is never copied again"),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(Copies(), (std::map<std::string, int>{{"one", 1}, {"two", 1}}));
  const json rows = DbutilJson({"migrate", "--check"})["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "migrated, left in place");
  const int lift = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
  flags &= ~FS_IMMUTABLE_FL;
  EXPECT_EQ(ioctl(lift, FS_IOC_SETFLAGS, &flags), 0);
  ::close(lift);
  EXPECT_EQ(Dbutil({"--trace", "off", "migrate"}).code, 0);
  EXPECT_FALSE(fs::exists(old));
}

class DbutilCheckTest : public DbutilFilesTest {
 protected:
  void SetUp() override {
    DbutilFilesTest::SetUp();
    const Result added =
        Dbutil({"user", "add", "op1", "--name", "Operator", "--level", "2", "--password-stdin"},
               "secret\n");
    ASSERT_EQ(added.code, 0) << added.err;
    ASSERT_EQ(Dbutil({"log", "write", "a row"}).code, 0);
  }

  fs::path OnlyKeyFile() {
    std::vector<fs::path> keys;
    for (const auto& entry : fs::directory_iterator(data_.path() / "Key")) keys.push_back(entry.path());
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? fs::path() : keys[0];
  }
};

TEST_F(DbutilCheckTest, SoundDataDirectoryPasses) {
  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("0 problems"), std::string::npos) << result.out;
  const json report = DbutilJson({"check"});
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["accounts"], 1);
  EXPECT_EQ(report["databases"], 4);  // today's day file, the template, user.mdb, mark.mdb
}

TEST_F(DbutilCheckTest, TamperedKeyFileIsFound) {
  const fs::path key = OnlyKeyFile();
  {
    std::fstream file(key, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(40);
    char byte = 0;
    file.read(&byte, 1);
    file.seekp(40);
    byte = static_cast<char>(byte ^ 0x01);
    file.write(&byte, 1);
  }
  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 1);
  // The only account: nothing shows whether the file or the master key is
  // at fault, so nothing is advised to be deleted.
  EXPECT_NE(result.out.find("account #1 (op1): key file " + key.string() +
                            " does not decode under the master key"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("user del"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("secret"), std::string::npos);
}

TEST_F(DbutilCheckTest, MissingKeyFileIsFound) {
  fs::remove(OnlyKeyFile());
  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("account #1 (op1) has no key file"), std::string::npos) << result.out;
}

TEST_F(DbutilCheckTest, GarbageDayFileIsFound) {
  const fs::path day = DayFile(year_, 1, 2);
  WriteGarbage(day);
  // check and days tell the file in the same words.
  const std::string told = DayText(year_, 1, 2) + ": damaged, no row can be read (" + day.string() + ": ";
  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 1);
  const size_t at = result.out.find("problem: " + told);
  ASSERT_NE(at, std::string::npos) << result.out;
  const size_t from = at + std::string("problem: ").size();
  const std::string sentence = result.out.substr(from, result.out.find('\n', from) - from);
  const Result days = Dbutil({"days"});
  EXPECT_EQ(days.code, 1);
  EXPECT_NE(days.err.find("dbutil: " + sentence + "\n"), std::string::npos) << days.err;
}

// What a write aside leaves when a crash or a power cut stops it before its
// rename, in each folder that writes go aside in: a note that names the
// file (it is never read as data), exit 0, exit 1 only with --strict. A
// temporary young enough to be a write in progress is told as in use and
// fails not even --strict. check removes nothing.
TEST_F(DbutilCheckTest, WriteAsideTemporariesAreNotedAndFailOnlyWhenStrict) {
  // The master key in a folder of its own, where its temporaries lie.
  db_test::TempDir keyHome;
  const fs::path master = keyHome.path() / "master.key";
  fs::rename(data_.path() / "master.key", master);
  db_test::ScopedEnv masterSetting("DB_UTILS_MASTER_KEY_FILE", master.string());
  ASSERT_EQ(Dbutil({"check", "--strict"}).code, 0);

  const std::string keyFile = OnlyKeyFile().filename().string();
  struct Plant {
    fs::path path;
    std::string target;
    bool old;
  } plants[] = {
      {data_.path() / ".user.mdb.tmp-41-3-1f", "user.mdb", true},
      {LogDir() / ".2024-05-11.mdb.tmp-7-1-abc", "2024-05-11.mdb", true},
      {data_.path() / "Key" / ("." + keyFile + ".tmp-7-2-abd"), keyFile, true},
      {keyHome.path() / ".master.key.tmp-41-9-2e", "master.key", true},
      {LogDir() / ".2024-05-12.mdb.tmp-8-1-abc", "2024-05-12.mdb", false},
  };
  for (const Plant& p : plants) {
    std::ofstream(p.path) << "left behind";
    if (p.old) db_test::Backdate(p.path, std::chrono::hours(1));
  }

  const Result relaxed = Dbutil({"check"});
  EXPECT_EQ(relaxed.code, 0) << relaxed.out;
  for (const Plant& p : plants) {
    const std::string told =
        p.old ? "note: " + p.path.string() + " is left over from a write of " + p.target
              : "locked: " + p.path.string() + " may be a write of " + p.target + " in progress";
    EXPECT_NE(relaxed.out.find(told), std::string::npos) << told << "\n" << relaxed.out;
    EXPECT_TRUE(fs::exists(p.path)) << p.path;
  }
  EXPECT_EQ(relaxed.out.find("belongs to no account"), std::string::npos) << relaxed.out;
  EXPECT_EQ(Dbutil({"check", "--strict"}).code, 1);

  for (const Plant& p : plants) {
    if (p.old) fs::remove(p.path);
  }
  EXPECT_EQ(Dbutil({"check", "--strict"}).code, 0) << "a write in progress is no problem";
}

// Two more databases that the library reads are checked like the day files:
// the data folder's own template, which new day files are copied from, and
// an old-format file, which the migration reads.
TEST_F(DbutilCheckTest, ADamagedTemplateOrOldFormatFileIsAProblem) {
  const fs::path logTemplate = LogDir() / "log.mdb";
  const fs::path oldFile = LogDir() / "log_03.mdb";
  const auto garbage = [](const fs::path& file) { WriteGarbage(file); };
  const auto otherColumns = [](const fs::path& file) {
    ReplaceWithTable(file, "CREATE TABLE Log_Table (logNo INTEGER, logNote TEXT, logTime INTEGER, logType INTEGER)");
  };
  struct Case {
    fs::path file;
    std::function<void(const fs::path&)> spoil;
    std::string told;
  } cases[] = {
      {logTemplate, garbage, logTemplate.string() + ": damaged ("},
      {logTemplate, otherColumns,
       logTemplate.string() + ": Log_Table has the columns (logNo, logNote, logTime, logType)"},
      {oldFile, garbage, oldFile.string() + ": damaged ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", logTemplate,
                  fs::copy_options::overwrite_existing);
    fs::remove(oldFile);
    ASSERT_EQ(Dbutil({"check"}).code, 0);
    c.spoil(c.file);
    const Result result = Dbutil({"check"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("problem: " + c.told), std::string::npos) << result.out;
  }
}

// A file that opens and reads, but fails its integrity check with many
// lines (a page copied over its neighbour: every row of it out of order),
// is told in one line with what the check said first and how much more.
TEST_F(DbutilCheckTest, AFailedIntegrityCheckIsToldInOneLine) {
  const fs::path day = DayFile(year_, 1, 3);
  std::vector<SeedRow> rows;
  for (int i = 0; i < 600; ++i) rows.push_back({i / 60, i % 60, 0, 1, std::string(100, 'n')});
  SeedDay(day, year_, 1, 3, rows);
  std::string bytes = db_test::ReadWholeFile(day);
  const size_t page = 4096;
  const size_t middle = bytes.size() / page / 2 * page;
  bytes.replace(middle, page, bytes, middle - page, page);
  db_test::WriteWholeFile(day, bytes);

  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 1);
  std::vector<std::string> told;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(DayText(year_, 1, 3)) != std::string::npos) told.push_back(line);
  }
  ASSERT_EQ(told.size(), 1u) << result.out;
  EXPECT_NE(told[0].find("problem: " + DayText(year_, 1, 3) + ": damaged"), std::string::npos)
      << told[0];
  EXPECT_NE(told[0].find("integrity_check"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("out of order"), std::string::npos) << told[0];
  EXPECT_EQ(told[0].find("*** in database"), std::string::npos) << told[0];
}

TEST_F(DbutilCheckTest, WrongTableLayoutIsFound) {
  // A bookmark database whose columns are not in the order the library binds.
  ReplaceWithTable(data_.path() / "mark.mdb",
                   "CREATE TABLE Bookmark_Table (bmNo INTEGER, bmName TEXT, bmTime INTEGER, bmUser TEXT, bmNote TEXT)");
  const Result result = Dbutil({"check"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("Bookmark_Table has the columns (bmNo, bmName, bmTime, bmUser, bmNote)"),
            std::string::npos)
      << result.out;
}

TEST_F(DbutilCheckTest, OldKeyFilesAreNotedAndFailOnlyWhenStrict) {
  ASSERT_EQ(Dbutil({"user", "passwd", "1", "--password-stdin"}, "other\n").code, 0);
  const Result relaxed = Dbutil({"check"});
  EXPECT_EQ(relaxed.code, 0) << relaxed.out;
  EXPECT_NE(relaxed.out.find("belongs to no account"), std::string::npos) << relaxed.out;
  EXPECT_EQ(Dbutil({"check", "--strict"}).code, 1);
}

}  // namespace
}  // namespace dbutil_test
