#include "log_fixture.h"

#include <sqlite3.h>

#include <cstdio>

#include "db_utils/db_utils.h"
#include "fake_host.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace db_test {

std::vector<LogRow> ReadLogRows(const fs::path& file) {
  std::vector<LogRow> rows;
  if (!fs::exists(file)) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT logNo, logTime, logType, logNote FROM Log_Table ORDER BY logNo",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* note = sqlite3_column_text(st, 3);
      rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                      sqlite3_column_int(st, 2), note ? reinterpret_cast<const char*>(note) : ""});
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string DayFileName(int year, int month, int day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d.mdb", year, month, day);
  return buf;
}

int CountTraceLines(const std::string& needle) {
  int n = 0;
  for (const auto& line : fh::TraceLines()) n += line.find(needle) != std::string::npos;
  return n;
}

void LogDirsTest::SetUp() {
  SeedDataDir(data_.path());
  fs::copy(DefaultDir(), defaults_.path(), fs::copy_options::recursive);
  fh::SetDataDir(data_.str());
  fh::SetDefaultDir(defaults_.str());
  fh::ClearTrace();
  fh::Freeze(fh::StampOfLocal(2024, 5, 10, 12));
}

void LogDirsTest::TearDown() {
  _db_utils_Exit();
  fh::Unfreeze();
  fh::SetDataDir("");
  fh::SetDefaultDir("");
}

void LogDirsTest::RemoveTemplates() {
  fs::remove(Log() / "log.mdb");
  fs::remove(defaults_.path() / "Log" / "log.mdb");
}

void LogDirsTest::RestoreTemplate() {
  fs::copy_file(Template(), defaults_.path() / "Log" / "log.mdb");
}

}  // namespace db_test
