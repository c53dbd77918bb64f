/*
 * Renders the rows of a PostgreSQL table and of a folder of SQLite day files as the same
 * pipe-joined text, so that a test can compare two vectors directly. The target's lines are built
 * inside the query and cut out of the client's output; the folder's are joined here, column by
 * column. A failed step is recorded as a test failure and the function still returns what it has.
 */
#include "ship_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <cctype>

#include <gtest/gtest.h>

namespace dbutil_test {

db_test::PostgresCluster& SharedCluster() {
  static db_test::PostgresCluster cluster;
  return cluster;
}

// The process id keeps parallel test processes apart and the counter keeps calls apart: process
// 4242 gets ship_4242_1, then ship_4242_2.
std::string NewDatabase() {
  static int next = 0;
  const std::string name = "ship_" + std::to_string(getpid()) + "_" + std::to_string(++next);
  std::string out;
  EXPECT_TRUE(SharedCluster().Psql("postgres", "CREATE DATABASE " + name, &out)) << out;
  return name;
}

std::vector<std::string> TargetRows(const std::string& database, const std::string& table) {
  std::string out;
  // Hex keeps a newline or '|' inside a note from breaking the line format: "a|b" arrives as
  // 617c62.
  EXPECT_TRUE(SharedCluster().Psql(
      database,
      "SELECT host_id || '|' || day || '|' || log_no || '|' || stamp || '|' || log_type || '|' "
      "|| encode(coalesce(note_bytes, convert_to(note, 'UTF8')), 'hex') FROM " +
          table + " ORDER BY 1",
      &out))
      << out;
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) rows.push_back(out.substr(start, end - start));
  }
  // The database sorts by its own collation; sorting bytes here gives the order FolderRows uses.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> FolderRows(const std::string& hostId,
                                    const std::filesystem::path& logFolder) {
  std::vector<std::string> rows;
  for (const auto& entry : std::filesystem::directory_iterator(logFolder)) {
    // Day files only: "YYYY-MM-DD.mdb".
    const std::string name = entry.path().filename().string();
    // Ten characters of date plus four of suffix, so "2024-05-10.mdb-wal" is passed over.
    bool dayFile = name.size() == 14 && name.ends_with(".mdb");
    for (size_t i = 0; dayFile && i < 10; ++i) {
      dayFile = (i == 4 || i == 7) ? name[i] == '-' : std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    }
    if (!dayFile) continue;
    const std::string day = name.substr(0, 10);
    sqlite3* db = nullptr;
    // Read-only, through the WAL of a live writer as well.
    const std::string uri = "file:" + entry.path().string() + "?mode=ro";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << entry.path();
      // SQLite can hand out a handle even when opening fails, and it must be closed.
      sqlite3_close(db);
      continue;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* select = nullptr;
    // hex() gives capitals, PostgreSQL's encode() small letters, hence lower().
    if (sqlite3_prepare_v2(db,
                           "SELECT logNo, logTime, logType, lower(hex(CAST(logNote AS BLOB))) "
                           "FROM Log_Table ORDER BY logNo",
                           -1, &select, nullptr) == SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) {
        rows.push_back(hostId + "|" + day + "|" +
                       std::to_string(sqlite3_column_int64(select, 0)) + "|" +
                       std::to_string(sqlite3_column_int64(select, 1)) + "|" +
                       std::to_string(sqlite3_column_int(select, 2)) + "|" +
                       reinterpret_cast<const char*>(sqlite3_column_text(select, 3)));
      }
    } else {
      ADD_FAILURE() << entry.path() << ": " << sqlite3_errmsg(db);
    }
    // Finalize comes first: sqlite3_close refuses a connection with an open statement.
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace dbutil_test
