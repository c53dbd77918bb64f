// dbutil commands that change records, on real files: a start that would
// delete day files or create an administrator is announced and needs a yes;
// log write exits 1 when its row did not reach the day file; migrate names
// every file it kept aside; --trace FILE receives the library's lines.
#include <sqlite3.h>

#include <functional>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the dbutil commands that change records and then looks at the files themselves, not just at
// what the tool reports. Most tests first bring about a danger or a fault, expect exit code 1 with
// a message naming the file or folder concerned, and check what is left on disk; where consent is
// the issue, the same command is repeated with --yes and must go through. Paths are built from the
// local date read in SetUp, because the library writes to the file of the current day. Loops over
// several commands put the starting state back in each round.
class DbutilChangeTest : public DbutilFixture {
 protected:
  // The date is read once per test, so all the paths and seeded dates within a test agree with
  // each other.
  void SetUp() override { LocalToday(year_, month_, day_); }
  fs::path Today() const { return DayFile(year_, month_, day_); }
  // Lies beside the Log folder and not in it, so it is never among the day files.
  fs::path TraceFile() const { return data_.path() / "command-trace.log"; }
  int year_ = 0, month_ = 0, day_ = 0;
};

// The commands that start the library to change a record.
struct WritingCommand {
  std::vector<std::string> args;
  // Only the user command needs it, as the line for --password-stdin.
  std::string input;
};

// Both tests of the --yes rule go through this list, so a command added here is held to both.
const WritingCommand kWritingCommands[] = {
    {{"log", "write", "a row"}, ""},
    {{"mark", "add", "shift change", "--note", "n"}, ""},
    {{"user", "add", "op9", "--name", "Op", "--level", "2", "--password-stdin"}, "pw\n"},
};

TEST_F(DbutilChangeTest, AStartThatDeletesDayFilesNeedsAYes) {
  // 1 January two years back is at least two full years old on whatever day the test runs.
  const fs::path doomed = DayFile(year_ - 2, 1, 1);
  for (const WritingCommand& command : kWritingCommands) {
    // Seeded again in each round, because the --yes run of the round before deleted it.
    SeedDay(doomed, year_ - 2, 1, 1, {{9, 0, 0, 1, "old row"}});
    // Without this the check below that the library was not started would fail from the second
    // command on. Removing a file that is not there is no error, which covers the first round.
    fs::remove(Today());  // made by the previous command's start
    const Result refused = Dbutil(command.args, command.input);  // stdin is no terminal
    EXPECT_EQ(refused.code, 1) << testing::PrintToString(command.args);
    EXPECT_NE(refused.err.find("deletes 1 day file"), std::string::npos) << refused.err;
    // The stem is the day without the extension, so the message must name the very day that would
    // be lost.
    EXPECT_NE(refused.err.find(doomed.stem().string()), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(doomed));
    EXPECT_FALSE(fs::exists(Today())) << "the library was started";

    std::vector<std::string> withYes = command.args;
    withYes.push_back("--yes");
    // The input is passed again, since this is a new process with a stdin of its own.
    const Result done = Dbutil(withYes, command.input);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_FALSE(fs::exists(doomed)) << testing::PrintToString(command.args);
  }
}

TEST_F(DbutilChangeTest, AStartThatProvisionsAnAdministratorNeedsAYes) {
  const fs::path users = data_.path() / "user.mdb";
  for (const WritingCommand& command : kWritingCommands) {
    // The --yes run of the round before made the file anew, so each command has to meet its
    // absence for itself.
    fs::remove(users);
    const Result refused = Dbutil(command.args, command.input);
    EXPECT_EQ(refused.code, 1) << testing::PrintToString(command.args);
    EXPECT_NE(refused.err.find(users.string() + " is missing"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(users));

    std::vector<std::string> withYes = command.args;
    withYes.push_back("--yes");
    const Result done = Dbutil(withYes, command.input);
    // An ASSERT, since the account list read next means nothing if the command failed.
    ASSERT_EQ(done.code, 0) << done.err;
    const json accounts = DbutilJson({"user", "list"});
    bool administrator = false;
    // Level 1 is what counts as an administrator here. The op9 that the third command adds has
    // level 2, so it cannot satisfy the check in place of the provisioned account.
    for (const auto& row : accounts["rows"]) administrator |= row["level"] == 1;
    EXPECT_TRUE(administrator) << accounts.dump(2);
  }
}

TEST_F(DbutilChangeTest, AMistypedDataFolderIsNotBuilt) {
  const fs::path typo = data_.path() / "no-such-folder";
  // Run is called directly because Dbutil would put in the fixture's own data directory.
  const Result refused = dbutil_test::Run({"--data-dir", typo.string(), "log", "write", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("the data folder " + typo.string() + " does not exist"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(typo));
}

TEST_F(DbutilChangeTest, LogWriteFailsWhenItsRowDoesNotReachTheDayFile) {
  struct Case {
    const char* what;
    std::function<void()> spoil;  // run with today's day file in place
    // Must undo spoil completely, as the next case begins with a write that has to succeed.
    std::function<void()> mend;
  };
  // Shared by the two lambdas of the first case: the lock belongs to this connection, so it must
  // stay open from spoil to mend.
  sqlite3* holder = nullptr;
  const Case cases[] = {
      {"a lock held past the busy timeout",
       [&] {
         ASSERT_EQ(sqlite3_open(Today().c_str(), &holder), SQLITE_OK);
         // Keeps the write lock until the ROLLBACK, so the dbutil process cannot commit its row
         // meanwhile.
         ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
       },
       [&] {
         sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(holder);
         holder = nullptr;
       }},
      {"a damaged day file", [&] { WriteGarbage(Today()); }, [&] { fs::remove(Today()); }},
  };
  for (const Case& c : cases) {
    // Puts today's file in place for spoil and shows that the same command works while nothing is
    // wrong.
    ASSERT_EQ(Dbutil({"log", "write", "first"}).code, 0) << c.what;
    c.spoil();
    // Whatever the trace holds afterwards then comes from the failing run alone, not from the case
    // before.
    fs::remove(TraceFile());
    const Result lost = Dbutil({"--trace", TraceFile().string(), "log", "write", "lost row"});
    c.mend();
    EXPECT_EQ(lost.code, 1) << c.what;
    EXPECT_NE(lost.err.find("the row was not written"), std::string::npos) << c.what << lost.err;
    // The library said why, in the file that --trace named.
    EXPECT_FALSE(db_test::ReadWholeFile(TraceFile()).empty()) << c.what;
  }
}

// The row is confirmed by reading the day file after the library has
// closed it; that read leaves nothing beside the file.
TEST_F(DbutilChangeTest, LogWriteConfirmsItsRowWithoutLeavingASideFile) {
  const Result written = Dbutil({"log", "write", "confirmed row"});
  ASSERT_EQ(written.code, 0) << written.err;
  // Exactly one: the row is there and was not written twice.
  EXPECT_EQ(SqlRows(Today(), "logNote = ?1", "confirmed row").size(), 1u);
  for (const auto& entry : fs::directory_iterator(LogDir())) {
    const std::string name = entry.path().filename().string();
    // SQLite names its side files by adding to the database's name, as in "2026-03-01.mdb-wal", so
    // ".mdb-" finds each kind.
    EXPECT_EQ(name.find(".mdb-"), std::string::npos) << name;
  }
}

TEST_F(DbutilChangeTest, MigrateNamesTheFileItKeptAsideAndFails) {
  // The row is dated the first of the current month, at most 30 days back, so migrate does not
  // stop to ask about old rows and needs no --yes.
  SeedDay(LogDir() / "log_03.mdb", year_, month_, 1, {{10, 0, 0, 1, "moved"}});
  WriteGarbage(LogDir() / "log_05.mdb");
  const Result result = Dbutil({"--trace", TraceFile().string(), "migrate"});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  // The file keeps its name and moves into a folder of its own under Log.
  const fs::path kept = LogDir() / "unmigrated" / "log_05.mdb";
  EXPECT_NE(result.out.find("migrated 1 of 2"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("kept aside: log_05.mdb was not fully migrated (cannot be read (file "
                            "is not a database))"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(kept.string()), std::string::npos) << result.out;
  // The details go to stdout, while stderr carries the one sentence that explains the exit code.
  EXPECT_NE(result.err.find("1 of 2 old-format files was not fully migrated and is kept in"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(kept));
  // The readable file is gone once its row has moved: one bad file does not hold up the others.
  EXPECT_FALSE(fs::exists(LogDir() / "log_03.mdb"));
  EXPECT_NE(db_test::ReadWholeFile(TraceFile()).find("kept as " + kept.string()), std::string::npos)
      << db_test::ReadWholeFile(TraceFile());
}

TEST_F(DbutilChangeTest, MigrateAsksBeforeMovingRowsThatTheNextStartPurges) {
  // At least 19 months old on any day of the run, and so past the limit that migrate asks about.
  SeedDay(LogDir() / "log_04.mdb", year_ - 2, 6, 1, {{10, 0, 0, 1, "ancient"}});
  const Result refused = Dbutil({"migrate"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("1 of the rows are older than"), std::string::npos) << refused.err;
  // The refusal comes before any move, so the old file is still in place.
  EXPECT_TRUE(fs::exists(LogDir() / "log_04.mdb"));

  const Result moved = Dbutil({"migrate", "--yes"});
  EXPECT_EQ(moved.code, 0) << moved.err;
  // The day file outlives the command: migrate itself does not purge it, the next start of the
  // library does.
  EXPECT_TRUE(fs::exists(DayFile(year_ - 2, 6, 1)));
}

TEST_F(DbutilChangeTest, TraceFileIsMadeAtOnceAndAnUnwritableOneIsRefused) {
  // days only reads, so just the existence of the trace file is asked for, not any content.
  const Result quiet = Dbutil({"--trace", TraceFile().string(), "days"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_TRUE(fs::exists(TraceFile()));

  // The folder above it is missing, so the file cannot be created, whatever rights the user has.
  const fs::path nowhere = data_.path() / "no-such-folder" / "trace.log";
  const Result refused = Dbutil({"--trace", nowhere.string(), "log", "write", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("the trace file " + nowhere.string() + " cannot be written"),
            std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace dbutil_test
