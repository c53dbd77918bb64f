// Per-row autocommit inserts into Log_Table as the log writer does them
// (INSERT ... VALUES (?, 4, ?) with two text parameters), through:
//   OurDriver       this driver via the unixODBC driver manager
//   RawSqlite       the SQLite C API directly, same schema and settings
//   DebianSqliteOdbc  Debian's libsqlite3odbc via the driver manager
// Each iteration inserts one row; items_per_second is rows per second.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kInsert = "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)";
constexpr const char* kNote = "Channel 3 - motion detected at the north gate";

// A fresh copy of the log template in a private temporary folder. When the
// folder or the copy cannot be made the path is empty, so that opening it
// fails and the benchmark reports an error; the folder is only ever removed
// when it was created here.
class DayFile {
 public:
  DayFile() {
    char pattern[] = "/tmp/db_utils_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::error_code ec;
    fs::copy_file(fs::path(DB_UTILS_DEFAULT_DIR) / "Log" / "log.mdb", dir_ + "/day.mdb", ec);
    if (!ec) path_ = dir_ + "/day.mdb";
  }
  ~DayFile() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

void InsertThroughDriverManager(benchmark::State& state, const std::string& connection_string) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT out_length;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                  SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    state.SkipWithError("connect failed");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  char time[64];
  long long t = 1700000000000000;
  for (auto _ : state) {
    std::snprintf(time, sizeof time, "%lld", ++t);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, time, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, const_cast<char*>(kNote), 0, nullptr);
    if (SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kInsert)), SQL_NTS) != SQL_SUCCESS) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void OurDriver(benchmark::State& state) {
  DayFile file;
  InsertThroughDriverManager(state, "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=" + file.path() + ";");
}

void DebianSqliteOdbc(benchmark::State& state) {
  DayFile file;
  // Same journal and sync settings as ours; the driver takes them as
  // connection-string options.
  InsertThroughDriverManager(state, "DRIVER={SQLite3 Debian};Database=" + file.path() +
                                        ";JournalMode=WAL;SyncPragma=NORMAL;Timeout=5000;");
}

void RawSqlite(benchmark::State& state) {
  DayFile file;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  char time[64];
  long long t = 1700000000000000;
  for (auto _ : state) {
    std::snprintf(time, sizeof time, "%lld", ++t);
    sqlite3_bind_text(stmt, 1, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, kNote, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    sqlite3_reset(stmt);
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

BENCHMARK(OurDriver)->MinTime(2.0)->UseRealTime();
BENCHMARK(RawSqlite)->MinTime(2.0)->UseRealTime();
BENCHMARK(DebianSqliteOdbc)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Standalone runs use the build tree's driver registration.
  setenv("ODBCSYSINI", DB_UTILS_ETC_DIR, 0);
  setenv("ODBCINI", DB_UTILS_ETC_DIR "/odbc.ini", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
