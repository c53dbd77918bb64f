// Three connections on one database file at once, as in the log store: the
// writer inserting, a search reading, and forced writes connecting for one
// insert each. No statement may fail while the others hold the file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "odbc_client.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using db_test::AccessConnectionString;
using db_test::OdbcClient;

constexpr int kWriterRows = 400;
constexpr int kForcedRows = 40;

SQLRETURN Insert(OdbcClient& c, const std::string& time, const std::string& note) {
  // ODBC reads bound parameters when the statement executes, so both strings have to live until
  // Exec returns; temporaries in the caller's call do.
  c.BindText(1, time.c_str());
  c.BindText(2, note.c_str());
  return c.Exec("INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)");
}

TEST(DriverConcurrencyTest, WriterSearchAndForcedWritesShareOneFile) {
  db_test::TempDir dir;
  const fs::path file = dir.path() / "day.mdb";
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", file);
  const std::string conn = AccessConnectionString(file.string());

  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};

  std::thread writer([&] {
    OdbcClient c;
    if (c.Connect(conn) != SQL_SUCCESS) {
      ++failures;
      // The search loops while this flag is set, so a writer that cannot connect must clear it
      // too, or the join on the search would not return.
      writing = false;
      return;
    }
    for (int i = 0; i < kWriterRows; ++i) {
      if (Insert(c, std::to_string(i), "writer " + std::to_string(i)) != SQL_SUCCESS) {
        ADD_FAILURE() << c.StmtDiag();
        ++failures;
      }
    }
    writing = false;
  });

  std::thread search([&] {
    OdbcClient c;
    if (c.Connect(conn) != SQL_SUCCESS) {
      ++failures;
      return;
    }
    SQLUBIGINT no = 0, last = 0;
    SQLBindCol(c.stmt(), 1, SQL_C_UBIGINT, &no, 0, nullptr);
    // The condition comes last so that the table is read at least once, even if the writer has
    // finished before this thread connects.
    do {
      if (c.Exec("SELECT * FROM Log_Table WHERE logNo >= 1 ORDER BY Log_Table.logNo asc;") != SQL_SUCCESS) {
        ADD_FAILURE() << c.StmtDiag();
        ++failures;
        return;
      }
      // The query asks for logNo >= 1, so 0 lies below the first row of each pass.
      last = 0;
      SQLRETURN rc;
      while ((rc = SQLFetch(c.stmt())) == SQL_SUCCESS) {
        if (no <= last) ++failures;  // rows come in logNo order
        last = no;
      }
      if (rc != SQL_NO_DATA) {
        ADD_FAILURE() << c.StmtDiag();
        ++failures;
      }
      // The statement can't be executed again while its cursor is open.
      SQLCloseCursor(c.stmt());
    } while (writing);
  });

  std::thread forced([&] {
    for (int i = 0; i < kForcedRows; ++i) {
      // A new client for each row makes connecting, and not just inserting, compete with the other
      // two threads for the file.
      OdbcClient c;
      if (c.Connect(conn) != SQL_SUCCESS || Insert(c, "-1", "forced") != SQL_SUCCESS) {
        ADD_FAILURE() << c.DbcDiag() << c.StmtDiag();
        ++failures;
      }
    }
  });

  writer.join();
  search.join();
  forced.join();
  EXPECT_EQ(failures.load(), 0);

  OdbcClient check;
  ASSERT_EQ(check.Connect(conn), SQL_SUCCESS);
  SQLBIGINT count = 0;
  SQLBindCol(check.stmt(), 1, SQL_C_SBIGINT, &count, 0, nullptr);
  ASSERT_EQ(check.Exec("SELECT COUNT(*) FROM Log_Table"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(check.stmt()), SQL_SUCCESS);
  // 400 + 40 = 440 rows: an insert that reported success but was lost would show only here.
  EXPECT_EQ(count, kWriterRows + kForcedRows);
}

}  // namespace
