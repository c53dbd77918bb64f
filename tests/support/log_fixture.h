// Shared pieces of the event-log tests: reading a day file's rows with the
// SQLite C API, day-file names, trace lines captured by the fake host, and a
// fixture with a data directory and a default directory of the test's own
// (so templates can be taken away) under a clock frozen at noon, 10 May 2024.
//
// Tests that use it link `db_log_fixture` and are built with FAKE_HOST.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

struct sqlite3;

namespace db_test {

struct LogRow {
  int64_t no;
  int64_t time;
  int type;
  std::string note;
};

// The rows of Log_Table in logNo order; none when the file is missing.
std::vector<LogRow> ReadLogRows(const std::filesystem::path& file);

// "YYYY-MM-DD.mdb"
std::string DayFileName(int year, int month, int day);

// How many captured trace lines contain the text.
int CountTraceLines(const std::string& needle);

// Counts the transactions committed into a day file since it was put in
// place: the commit frames of its write-ahead log. The file is kept open
// meanwhile, so that the log survives the writer closing and reopening the
// file (the last connection to close would fold the log into the file and
// remove it). Needs an existing day file; a log restarted by a checkpoint
// (after about 1,000 pages) counts from the restart.
class CommitCounter {
 public:
  explicit CommitCounter(const std::filesystem::path& dayFile);
  ~CommitCounter();
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  int Commits() const;

 private:
  std::filesystem::path file_;
  ::sqlite3* keeper_ = nullptr;
};

class LogDirsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Log() const { return data_.path() / "Log"; }
  std::filesystem::path Day(int y, int m, int d) const { return Log() / DayFileName(y, m, d); }
  static std::filesystem::path Template() { return DefaultDir() / "Log" / "log.mdb"; }
  // Takes the day-file template away from both directories, and brings back
  // the default directory's.
  void RemoveTemplates();
  void RestoreTemplate();

  TempDir data_;
  TempDir defaults_;
  ScopedEnv key_{"DB_UTILS_MASTER_KEY_FILE", data_.str() + "/master.key"};
};

}  // namespace db_test
