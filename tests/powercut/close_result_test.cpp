// A connection's close at synchronous NORMAL in WAL mode: the commits wait
// in the WAL for a sync, which the close makes. A close whose sync fails
// (here: a power cut at that very sync) must not be reported as success,
// by the driver (SQLDisconnect: 01002, "disconnect error") nor by the
// library's calls that wrote; and a close whose sync worked leaves the
// commits on disk for a cut right after it.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "db_utils/db_utils.h"
#include "library_on_mount.h"
#include "reliability_support.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

class CloseResultTest : public LibraryOnMount {
 protected:
  CloseResultTest() : LibraryOnMount("NORMAL") {}
};

// ODBC handles freed at scope end.
struct OdbcConnection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ~OdbcConnection() {
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

TEST_F(CloseResultTest, TheDriverReportsADisconnectWhoseSyncFailed) {
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "the sync at close fails" : "the sync at close works");
    OdbcConnection c;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env), SQL_SUCCESS);
    SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc), SQL_SUCCESS);
    std::string connect = "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=" + (mount_ / "data" / "mark.mdb").string() + ";";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c.dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
                                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
    const std::string insert = std::string("INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (1, '") +
                               (cut ? "cut" : "kept") + "', 'u', 'n')";
    ASSERT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())), SQL_NTS),
              SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (cut) CutAtFirstWalSync("mark.mdb");
    SQLRETURN rc = SQLDisconnect(c.dbc);
    if (!cut) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      continue;
    }
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << "a failed sync at close was reported as success";
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, c.dbc, 1, state, &native, message,
                                            sizeof message, &length)));
    EXPECT_STREQ(reinterpret_cast<char*>(state), "01002") << message;
    EXPECT_TRUE(fs_.IsCut()) << "the cut did not come at the close's sync";
  }
  ASSERT_TRUE(fs_.Unmount());
  // The row whose close synced is on disk although the power went after it.
  EXPECT_EQ(reliability::QueryColumn(backing_ / "data" / "mark.mdb",
                                     "SELECT count(*) FROM Bookmark_Table WHERE bmName = 'kept'"),
            std::vector<std::string>{"1"});
}

// The library's calls that write report 0 when their close could not sync,
// and 1, with the row on disk, when it could.
TEST_F(CloseResultTest, ACallWhoseCloseCannotSyncReturns0AndOneWhoseCloseSyncedIsOnDisk) {
  struct Case {
    const char* name;
    std::string database;
    std::function<int()> write;
    std::string query;  // counts the written row on the disk
  };
  DB_MARK_ITEM mark{};
  mark.bmTime = 7;
  std::snprintf(mark.bmName, sizeof mark.bmName, "close mark");
  const Case cases[] = {
      {"forced write", today_ + ".mdb", [] { return _db_log_SystemForced("close forced"); },
       "Log/" + today_ + ".mdb|SELECT count(*) FROM Log_Table WHERE logNote = 'close forced'"},
      {"bookmark insert", "mark.mdb", [&mark] { return _db_mark_Insert(&mark); },
       "mark.mdb|SELECT count(*) FROM Bookmark_Table WHERE bmName = 'close mark'"},
  };
  ASSERT_EQ(_db_utils_Init(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), 1) << "with a working sync";
    CutAtFirstWalSync(c.database);
    EXPECT_EQ(c.write(), 0) << "a close whose sync failed was reported as success";
    ASSERT_TRUE(fs_.IsCut());
    _db_utils_Exit();
    ASSERT_TRUE(fs_.Unmount());
    const std::size_t bar = c.query.find('|');
    EXPECT_EQ(reliability::QueryColumn(backing_ / "data" / c.query.substr(0, bar), c.query.substr(bar + 1)),
              std::vector<std::string>{"1"})
        << "the acknowledged row is not on disk";
    std::string why;
    ASSERT_TRUE(fs_.Mount({backing_, mount_, NameMode::kAtOnce}, &why)) << why;
    ASSERT_EQ(_db_utils_Init(), 1);
  }
}

// The writer keeps its connection; nobody waits for its rows, so a close
// of its day file that cannot sync them is told in the trace.
TEST_F(CloseResultTest, TheWritersCloseThatCannotSyncIsTraced) {
  ASSERT_EQ(_db_utils_Init(), 1);
  ASSERT_EQ(_db_log_System("writer row"), 1);
  DB_LOG_LIST list{};
  DB_LOG_QUERY query{};
  std::sscanf(today_.c_str(), "%hu-%hu-%hu", &query.date.year, &query.date.month, &query.date.day);
  std::snprintf(query.logNote, sizeof query.logNote, "writer row");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (list.count == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(_db_log_Search(&query, &list, nullptr), 1);
    if (list.count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(list.count, 1u) << "the writer did not write the row";
  for (DB_LOG_ITEM*& item : list.items) {  // handed back by hand: the mount is about to go
    delete item;
    item = nullptr;
  }
  CutAtFirstWalSync(today_ + ".mdb");
  _db_utils_Exit();
  ASSERT_TRUE(fs_.IsCut()) << "the writer's close made no sync";
  EXPECT_EQ(reliability::CountLinesContaining(traceFile_, "its last commits may not be on disk"), 1);
}

}  // namespace
}  // namespace powercut
