#include "log_fixture.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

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

CommitCounter::CommitCounter(const fs::path& dayFile) : file_(dayFile) {
  // A read maps the log's shared index: from then on this connection keeps
  // the log in place.
  EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &keeper_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file_;
  EXPECT_EQ(sqlite3_exec(keeper_, "SELECT count(*) FROM Log_Table", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(keeper_);
}

CommitCounter::~CommitCounter() { sqlite3_close(keeper_); }

int CommitCounter::Commits() const {
  // Write-ahead log layout: a 32-byte header (page size at 8, salts at 16
  // and 20), then frames of a 24-byte header and one page; a frame's word
  // at 4 is nonzero when it ends a transaction, and frames of this
  // generation of the log repeat the header's salts. All big-endian.
  std::FILE* f = std::fopen((file_.string() + "-wal").c_str(), "rb");
  if (f == nullptr) return 0;
  auto word = [](const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  };
  unsigned char header[32];
  int commits = 0;
  if (std::fread(header, 1, sizeof header, f) == sizeof header) {
    const uint32_t pageSize = word(header + 8);
    std::vector<unsigned char> page(pageSize);
    unsigned char frame[24];
    while (std::fread(frame, 1, sizeof frame, f) == sizeof frame &&
           std::fread(page.data(), 1, page.size(), f) == page.size()) {
      if (std::memcmp(frame + 8, header + 16, 8) != 0) break;  // an older generation
      if (word(frame + 4) != 0) ++commits;
    }
  }
  std::fclose(f);
  return commits;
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
