#include "log/day_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fake_host.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_utils::CreateDayFile;
using db_utils::DayFilePath;
using db_utils::ForEachLogTitle;
using db_utils::kPathSize;
using db_utils::PurgeDayFiles;
using Names = std::set<std::string>;

CALTIME Date(int year, int month, int day) {
  CALTIME date{};
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint16_t>(month);
  date.day = static_cast<uint16_t>(day);
  date.hour = 12;
  return date;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Names NamesIn(const fs::path& folder) {
  Names names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A data and a default directory of their own, handed to the host services.
class DayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_test::fake_host::SetDataDir(data_.str());
    db_test::fake_host::SetDefaultDir(default_.str());
  }
  void TearDown() override {
    db_test::fake_host::Unfreeze();
    db_test::fake_host::SetDataDir("");
    db_test::fake_host::SetDefaultDir("");
  }
  fs::path DataLog() const { return data_.path() / "Log"; }
  fs::path DefaultLog() const { return default_.path() / "Log"; }

  db_test::TempDir data_;
  db_test::TempDir default_;
};

TEST_F(DayFilesTest, DayFilePathIsZeroPaddedDateInDataLogFolder) {
  char path[kPathSize];
  ASSERT_TRUE(DayFilePath(Date(2024, 3, 5), path));
  EXPECT_EQ(std::string(path), (DataLog() / "2024-03-05.mdb").string());
}

// The Log folder of any directory, as the library and the operator tool
// both compose it; no directory, or a path that does not fit, names none.
TEST_F(DayFilesTest, LogFolderOfADirectoryFitsOrIsRefused) {
  const std::string longest(kPathSize - 1 - 4, 'd');  // "<it>/Log" just fits
  struct Case {
    std::optional<std::string> dir;
    std::optional<std::string> folder;  // none: refused
  } cases[] = {
      {"/srv/host", "/srv/host/Log"},
      {longest, longest + "/Log"},
      {longest + "d", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.value_or("no directory"));
    char folder[kPathSize];
    const bool fits = db_utils::ComposeLogFolderOf(c.dir ? c.dir->c_str() : nullptr, folder);
    ASSERT_EQ(fits, c.folder.has_value());
    if (fits) {
      EXPECT_EQ(std::string(folder), *c.folder);
    }
  }
}

TEST_F(DayFilesTest, PurgeKeepsCurrentYearAndLaterMonthsOfPreviousYear) {
  // Name -> whether the purge on 15 March 2024 keeps it.
  const std::map<std::string, bool> files = {
      {"2023-03-31.mdb", false},  // this month a year ago goes, whatever the day
      {"2023-03-01.mdb", false},
      {"2023-03-31.mdb-wal", false},  // side files go with their database
      {"2023-03-31.mdb-shm", false},
      {"2022-12-31.mdb", false},
      {"2023-01-05xyz.mdb", false},  // text after the day does not matter
      {"2023-04-01.mdb", true},
      {"2024-01-01.mdb", true},
      {"2024-03-15.mdb", true},
      {"2025-01-01.mdb", true},  // the future is kept
      {"log.mdb", true},         // the template
      {"log_03.mdb", true},      // old format: reads as year 0
      {"0000-05-01.mdb", true},  // year 0
      {"2022-00-10.mdb", true},  // month 0
      {"2022-05-00.mdb", true},  // day 0
      {"2020-01-01.txt", true},  // not a database
      {"2020-01-01" + std::string(60, 'x') + ".mdb", true},  // title too long to read
  };
  for (const auto& [name, kept] : files) WriteText(DataLog() / name, name);
  fs::create_directory(DataLog() / "2020-02-02.mdb");  // a folder, not a day file

  PurgeDayFiles(Date(2024, 3, 15));

  Names expected{"2020-02-02.mdb"};
  for (const auto& [name, kept] : files) {
    if (kept) expected.insert(name);
  }
  EXPECT_EQ(NamesIn(DataLog()), expected);
}

TEST_F(DayFilesTest, PurgeWithoutLogFolderDoesNothing) {
  PurgeDayFiles(Date(2024, 3, 15));
  EXPECT_TRUE(NamesIn(data_.path()).empty());
}

// Creating a day file deletes the file of the same date a year earlier when
// the purge at a start today would delete it as well: on every normal day
// (today's file, a day behind it, a past date of a migration) as ever, but a
// date ahead of the month never takes a kept file with it, and a date a year
// ahead leaves today's file and its side files in place.
TEST_F(DayFilesTest, CreateDeletesTheYearEarlierFileWhenThePurgeWouldToo) {
  struct Case {
    CALTIME today;
    CALTIME date;
    const char* created;
    Names before;  // besides the template
    Names after;   // besides the template and the new day file
  };
  const Case cases[] = {
      // 2023-02-29 cannot exist: the neighbours stay.
      {Date(2024, 2, 29), Date(2024, 2, 29), "2024-02-29.mdb", {"2023-02-28.mdb", "2023-03-01.mdb"},
       {"2023-02-28.mdb", "2023-03-01.mdb"}},
      {Date(2024, 5, 10), Date(2024, 5, 10), "2024-05-10.mdb",
       {"2023-05-10.mdb", "2023-05-10.mdb-wal", "2023-05-10.mdb-journal", "2023-05-11.mdb",
        "2022-05-10.mdb"},
       {"2023-05-11.mdb", "2022-05-10.mdb"}},
      {Date(2024, 5, 10), Date(2024, 1, 5), "2024-01-05.mdb", {"2023-01-05.mdb"}, {}},
      {Date(2024, 5, 10), Date(2023, 8, 1), "2023-08-01.mdb", {"2022-08-01.mdb"}, {}},
      {Date(2024, 5, 10), Date(2024, 5, 20), "2024-05-20.mdb", {"2023-05-20.mdb"}, {}},
      // Kept by the purge until a start in June 2024.
      {Date(2024, 5, 10), Date(2024, 6, 1), "2024-06-01.mdb", {"2023-06-01.mdb"},
       {"2023-06-01.mdb"}},
      {Date(2024, 5, 10), Date(2025, 5, 10), "2025-05-10.mdb",
       {"2024-05-10.mdb", "2024-05-10.mdb-wal", "2024-05-10.mdb-shm"},
       {"2024-05-10.mdb", "2024-05-10.mdb-wal", "2024-05-10.mdb-shm"}},
      {Date(2024, 5, 10), Date(2027, 5, 10), "2027-05-10.mdb", {"2026-05-10.mdb"},
       {"2026-05-10.mdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    db_test::fake_host::Freeze(
        db_test::fake_host::StampOfLocal(c.today.year, c.today.month, c.today.day));
    fs::remove_all(DataLog());
    WriteText(DataLog() / "log.mdb", "template");
    for (const std::string& name : c.before) WriteText(DataLog() / name, name);

    EXPECT_EQ(CreateDayFile(c.date), 1);

    Names expected = c.after;
    expected.insert("log.mdb");
    expected.insert(c.created);
    EXPECT_EQ(NamesIn(DataLog()), expected);
    EXPECT_EQ(db_test::ReadWholeFile(DataLog() / c.created), "template");
    for (const std::string& name : c.after) EXPECT_EQ(db_test::ReadWholeFile(DataLog() / name), name);
  }
}

TEST_F(DayFilesTest, CreateTakesTemplateFromDataThenDefaultDirectory) {
  struct Case {
    const char* label;
    bool in_data;
    bool in_default;
    int result;
    const char* content;  // of the new day file; null: none created
  };
  const Case cases[] = {
      {"both", true, true, 1, "data template"},
      {"default only", false, true, 1, "default template"},
      {"neither", false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    fs::remove_all(DataLog());
    fs::remove_all(DefaultLog());
    fs::create_directories(DataLog());
    if (c.in_data) WriteText(DataLog() / "log.mdb", "data template");
    if (c.in_default) WriteText(DefaultLog() / "log.mdb", "default template");

    EXPECT_EQ(CreateDayFile(Date(2024, 5, 10)), c.result) << c.label;

    fs::path day = DataLog() / "2024-05-10.mdb";
    if (c.content != nullptr) {
      EXPECT_EQ(db_test::ReadWholeFile(day), c.content) << c.label;
    } else {
      EXPECT_TRUE(NamesIn(DataLog()).empty()) << c.label;
    }
  }
}

TEST_F(DayFilesTest, CreateLeavesExistingDayFileUntouched) {
  WriteText(DataLog() / "log.mdb", "template");
  WriteText(DataLog() / "2024-05-10.mdb", "rows of the day");
  EXPECT_EQ(CreateDayFile(Date(2024, 5, 10)), 1);
  EXPECT_EQ(db_test::ReadWholeFile(DataLog() / "2024-05-10.mdb"), "rows of the day");
  EXPECT_EQ(NamesIn(DataLog()), (Names{"log.mdb", "2024-05-10.mdb"}));
}

TEST_F(DayFilesTest, DayFilePathThatDoesNotFitCreatesNothing) {
  // A data directory whose template path still fits (length + 12 <= 259)
  // while the day file path (length + 19) does not.
  std::string dir = data_.str() + "/";
  dir += std::string(245 - dir.size(), 'd');
  ASSERT_LE(dir.size() + 12, kPathSize - 1);
  ASSERT_GT(dir.size() + 19, kPathSize - 1);
  db_test::fake_host::SetDataDir(dir);
  WriteText(fs::path(dir) / "Log" / "log.mdb", "template");

  char path[kPathSize];
  EXPECT_FALSE(DayFilePath(Date(2024, 5, 10), path));
  EXPECT_EQ(CreateDayFile(Date(2024, 5, 10)), 0);
  EXPECT_EQ(NamesIn(fs::path(dir) / "Log"), Names{"log.mdb"});
}

TEST_F(DayFilesTest, LogTitlesSkipTemplateAndGiveFullPaths) {
  for (const char* name : {"log.mdb", "Log.mdb", "log_07.mdb", "2024-01-01.mdb", "notes.txt"}) {
    WriteText(DataLog() / name, "x");
  }
  std::map<std::string, std::string> seen;
  ForEachLogTitle([&seen](const char* title, const char* path) {
    seen[title] = path;
    return true;
  });
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"Log", (DataLog() / "Log.mdb").string()},
                      {"log_07", (DataLog() / "log_07.mdb").string()},
                      {"2024-01-01", (DataLog() / "2024-01-01.mdb").string()}}));

  int visits = 0;
  ForEachLogTitle([&visits](const char*, const char*) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

// One definition of the dates that have day files, for the writer, the
// migration and every reader: the calendar's days of years 1 to 9999, also
// before 1970 (a stamp of 0 is 1969-12-31 west of Greenwich).
TEST(DayFileDates, AreTheCalendarsDaysOfYearsOneTo9999) {
  const struct {
    int year, month, day;
    bool dayFile;
  } cases[] = {
      {1969, 12, 31, true},  {1970, 1, 1, true},    {1, 1, 1, true},      {9999, 12, 31, true},
      {2024, 2, 29, true},   {2000, 2, 29, true},   {2023, 2, 29, false}, {1900, 2, 29, false},
      {2024, 4, 31, false},  {2024, 12, 32, false}, {2024, 13, 1, false}, {2024, 0, 1, false},
      {2024, 1, 0, false},   {0, 1, 1, false},      {10000, 1, 1, false}, {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(db_utils::IsDayFileDate(c.year, c.month, c.day), c.dayFile);
  }
}

// The names a kept old file takes in Log/unmigrated/ are made and read back
// by one rule: each name made is recognised for its title, and nothing else.
TEST(KeptNames, AreMadeAndRecognisedByOneRule) {
  for (int k : {0, 1, 9, 10, 999}) {
    SCOPED_TRACE(k);
    char name[db_utils::kFragmentSize];
    ASSERT_TRUE(db_utils::ComposeKeptName(name, sizeof name, "log_07", k));
    EXPECT_TRUE(db_utils::IsKeptNameOf(name, "log_07"));
    EXPECT_FALSE(db_utils::IsKeptNameOf(name, "log_0"));
  }
  char name[db_utils::kFragmentSize];
  ASSERT_TRUE(db_utils::ComposeKeptName(name, sizeof name, "log_07", 3));
  EXPECT_EQ(std::string(name), "log_07.3.mdb");
  for (const char* other : {"log_07.mdb-wal", "log_07.x.mdb", "log_07..mdb", "log_07.01.mdb",
                            "log_07.0.mdb", "log_07.1.mdb.mdb", "log_07.MDB", "log_071.mdb"}) {
    EXPECT_FALSE(db_utils::IsKeptNameOf(other, "log_07")) << other;
  }
  char tiny[8];
  EXPECT_FALSE(db_utils::ComposeKeptName(tiny, sizeof tiny, "log_07", 12));
}

}  // namespace
