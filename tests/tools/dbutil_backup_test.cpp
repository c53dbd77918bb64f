// dbutil backup on real files: copies taken while this process runs the
// library as a host and floods its log (and adds accounts) pass the checks
// every time; the source is left as it was; a copy that fails its checks,
// or a destination that is in use, makes the command exit 1.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "db_utils/db_utils.h"
#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;

int64_t CountRows(const fs::path& dayFile) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(dayFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Log_Table", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// Every name below the folder, with each file's size and content hash.
std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      line += " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
    }
    entries.insert(line);
  }
  return entries;
}

// The database files below the folder, by their relative paths.
std::set<std::string> DatabasesIn(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".mdb") names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

class DbutilBackupTest : public DbutilFixture {
 protected:
  void SetUp() override {
    LocalToday(year_, month_, day_);
    ASSERT_EQ(Dbutil({"user", "add", "op1", "--name", "Op", "--level", "2", "--password-stdin"},
                     "pw\n")
                  .code,
              0);
    ASSERT_EQ(Dbutil({"log", "write", "first row"}).code, 0);
  }
  fs::path Copy(const std::string& name) const { return copies_.path() / name; }

  db_test::TempDir copies_;
  int year_ = 0, month_ = 0, day_ = 0;
};

// A host in this process: the library started on the data folder, one
// thread logging as fast as it can and one adding accounts, while dbutil
// takes copies from outside.
TEST_F(DbutilBackupTest, CopiesTakenWhileAHostFloodsTheLogPassTheChecks) {
  db_test::ScopedEnv data("DB_UTILS_DATA_DIR", data_.str());
  ASSERT_EQ(_db_utils_Init(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> logged{0};
  std::thread flood([&] {
    while (!stop.load()) {
      _db_log_System("flooding the log while a backup runs");
      logged.fetch_add(1);
    }
  });
  std::thread accounts([&] {
    for (int i = 0; !stop.load() && i < 200; ++i) {
      DB_USER_ITEM item{};
      std::snprintf(item.usUser, sizeof item.usUser, "flood%03d", i);
      std::snprintf(item.usName, sizeof item.usName, "Flood %d", i);
      std::snprintf(item.usPassword, sizeof item.usPassword, "pw%d", i);
      item.usLevel = 3;
      _db_user_Insert(&item);
    }
  });
  const std::string todayName = DayText(year_, month_, day_) + ".mdb";

  int64_t previousRows = 0;
  constexpr int kCopies = 6;
  for (int i = 0; i < kCopies; ++i) {
    const fs::path copy = Copy("copy" + std::to_string(i));
    const Result result = Dbutil({"backup", copy.string()});
    EXPECT_EQ(result.code, 0) << "copy " << i << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(": 0 problems"), std::string::npos) << result.out;
    // Each copy is a later state of the growing day than the one before.
    const int64_t rows = CountRows(copy / "Log" / todayName);
    EXPECT_GE(rows, previousRows) << "copy " << i;
    previousRows = rows;
  }
  stop.store(true);
  flood.join();
  accounts.join();
  _db_utils_Exit();
  EXPECT_GT(previousRows, 1) << "the flood reached no copy";
  EXPECT_GT(logged.load(), 0);
}

TEST_F(DbutilBackupTest, AnIdleFolderIsCopiedWholeAndLeftAsItWas) {
  const auto before = TreeOf(data_.path());
  const Result plain = Dbutil({"backup", Copy("plain").string()});
  ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
  EXPECT_EQ(TreeOf(data_.path()), before) << "the source changed";
  // Every database, the data folder's own log template too (a host prefers
  // it to the default directory's).
  ASSERT_TRUE(fs::exists(LogDir() / "log.mdb"));
  EXPECT_EQ(DatabasesIn(Copy("plain")), DatabasesIn(data_.path()));
  EXPECT_FALSE(fs::exists(Copy("plain") / "master.key"));
  EXPECT_NE(plain.err.find("the copy holds no master key"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("backup ["), std::string::npos) << "a progress bar off a terminal";
  // The copy is a data folder of its own: dbutil reads it like the original.
  const Result rows = dbutil_test::Run({"--data-dir", Copy("plain").string(), "log", "--format", "csv"});
  EXPECT_NE(rows.out.find("first row"), std::string::npos) << rows.out << rows.err;

  const Result keyed = Dbutil({"backup", "--with-master-key", Copy("keyed").string()});
  ASSERT_EQ(keyed.code, 0) << keyed.out << keyed.err;
  struct stat st {};
  ASSERT_EQ(stat((Copy("keyed") / "master.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(keyed.err.find("holds the master key"), std::string::npos) << keyed.err;
  // Nothing but the copies was left beside them.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(copies_.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"plain", "keyed"}));
}

// The checks at the end look at every database the backup copied: the day
// files, an old-format file and the data folder's own template too.
TEST_F(DbutilBackupTest, TheCopysChecksCountEveryDatabaseItCopied) {
  SeedDay(LogDir() / "log_03.mdb", 2020, 3, 1, {{8, 0, 0, 1, "old format"}});
  ASSERT_TRUE(fs::exists(LogDir() / "log.mdb"));
  const Result result = Dbutil({"backup", Copy("counted").string()});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // "copied N databases (...)", then "checked the copy: M database files ..."
  const auto numberAfter = [&](const std::string& text) {
    const size_t at = result.out.find(text);
    return at == std::string::npos ? -1L : std::strtol(result.out.c_str() + at + text.size(), nullptr, 10);
  };
  const long copied = numberAfter("copied ");
  EXPECT_EQ(copied, static_cast<long>(DatabasesIn(Copy("counted")).size())) << result.out;
  EXPECT_EQ(numberAfter("checked the copy: "), copied) << result.out;
}

TEST_F(DbutilBackupTest, OnATerminalAProgressBarRunsToTheEnd) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) is needed to run dbutil on a terminal";
  }
  const fs::path screen = copies_.path() / "screen";
  // script gives dbutil a terminal as stdin, stdout and stderr.
  const std::string command = "script -qec \"'" + DbutilPath().string() + "' --data-dir '" +
                              data_.str() + "' backup '" + Copy("shown").string() +
                              "'\" /dev/null > '" + screen.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << db_test::ReadWholeFile(screen);
  const std::string shown = db_test::ReadWholeFile(screen);
  EXPECT_NE(shown.find("backup ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(Copy("shown") / "user.mdb"));
}

TEST_F(DbutilBackupTest, RefusedDestinationsAndFailedChecksExitWithOne) {
  fs::create_directories(Copy("full"));
  std::ofstream(Copy("full") / "something") << "x";
  struct Case {
    std::string dest;
    std::string message;
  };
  const Case refused[] = {
      {Copy("full").string(), "exists already and is not an empty folder"},
      {(data_.path() / "inside").string(), "lies inside the data folder"},
  };
  for (const Case& c : refused) {
    const Result result = Dbutil({"backup", c.dest});
    EXPECT_EQ(result.code, 1) << c.dest;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(data_.path() / "inside"));

  // A damaged day file is copied as it is, and the copy's checks find it.
  const fs::path damaged = DayFile(year_, 1, 2);
  {
    std::ofstream garbage(damaged, std::ios::binary);
    for (int i = 0; i < 4096; ++i) garbage.put(static_cast<char>((i * 7919) & 0xFF));
  }
  const Result result = Dbutil({"backup", Copy("damaged").string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find(damaged.filename().string()), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("did not pass its checks"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace dbutil_test
