// Inserts into Log_Table as the log writer does them (INSERT ... VALUES
// (?, 4, ?) with two text parameters).
//
// Per-row autocommit, each iteration one row:
//   OurDriver         this driver via the unixODBC driver manager
//   RawSqlite         the SQLite C API directly, same schema and settings
//   DebianSqliteOdbc  Debian's libsqlite3odbc via the driver manager
//
// 1,000 rows per transaction, each iteration one transaction, at the
// settings the build tree registers for the driver (WAL, FULL):
//   OurDriverPerRowBatched  bind and SQLExecDirect per row, as the writer
//   OurDriverArrayBatched   the 1,000 rows as one parameter array
//   RawSqliteBatched        the SQLite C API, one prepared statement
// items_per_second is rows per second throughout.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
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

// A raw SQLite connection on a file in WAL mode at a synchronous level,
// with the insert prepared.
struct RawConnection {
  RawConnection(const std::string& path, const char* synchronous) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    const std::string pragmas = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous + ";";
    sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  }
  ~RawConnection() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
};

// ODBC handles of one connection through the driver manager.
struct OdbcConnection {
  explicit OdbcConnection(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR out[1024];
    SQLSMALLINT out_length;
    connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr,
                                               reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                               SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT));
    if (connected) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  }
  ~OdbcConnection() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (connected) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
};

void InsertThroughDriverManager(benchmark::State& state, const std::string& connection_string) {
  OdbcConnection c(connection_string);
  if (!c.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  char time[64];
  long long t = 1700000000000000;
  for (auto _ : state) {
    std::snprintf(time, sizeof time, "%lld", ++t);
    SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, time, 0, nullptr);
    SQLBindParameter(c.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, const_cast<char*>(kNote), 0, nullptr);
    if (SQLExecDirect(c.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kInsert)), SQL_NTS) != SQL_SUCCESS) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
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
  RawConnection raw(file.path(), "NORMAL");
  char time[64];
  long long t = 1700000000000000;
  for (auto _ : state) {
    std::snprintf(time, sizeof time, "%lld", ++t);
    sqlite3_bind_text(raw.stmt, 1, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(raw.stmt, 2, kNote, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(raw.stmt) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    sqlite3_reset(raw.stmt);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kBatch = 1000;

// The texts of one transaction's rows, as the writer formats them.
struct BatchTexts {
  char time[kBatch][24];
  char note[kBatch][128];
  SQLLEN time_ind[kBatch];
  SQLLEN note_ind[kBatch];
  void Fill(long long first) {
    for (int i = 0; i < kBatch; ++i) {
      std::snprintf(time[i], sizeof time[i], "%lld", first + i);
      std::snprintf(note[i], sizeof note[i], "%s", kNote);
      time_ind[i] = note_ind[i] = SQL_NTS;
    }
  }
};

// Connects to a fresh day file through the driver manager in manual-commit
// mode and runs one transaction of kBatch rows per iteration.
template <class Transaction>
void BatchedThroughOurDriver(benchmark::State& state, Transaction transaction) {
  DayFile file;
  OdbcConnection c("DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=" + file.path() + ";");
  if (!c.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  auto texts = std::make_unique<BatchTexts>();
  long long t = 1700000000000000;
  for (auto _ : state) {
    texts->Fill(t);
    t += kBatch;
    if (!transaction(c.stmt, *texts) || SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT) != SQL_SUCCESS) {
      state.SkipWithError("insert or commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void OurDriverPerRowBatched(benchmark::State& state) {
  BatchedThroughOurDriver(state, [](SQLHSTMT stmt, BatchTexts& texts) {
    for (int i = 0; i < kBatch; ++i) {
      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 23, 0, texts.time[i], 0, &texts.time_ind[i]);
      SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 127, 0, texts.note[i], 0, &texts.note_ind[i]);
      if (SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kInsert)), SQL_NTS) != SQL_SUCCESS) {
        return false;
      }
    }
    return true;
  });
}

void OurDriverArrayBatched(benchmark::State& state) {
  BatchedThroughOurDriver(state, [](SQLHSTMT stmt, BatchTexts& texts) {
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kBatch)), 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 23, 0, texts.time, sizeof texts.time[0],
                     texts.time_ind);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 127, 0, texts.note, sizeof texts.note[0],
                     texts.note_ind);
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kInsert)), SQL_NTS) == SQL_SUCCESS;
  });
}

void RawSqliteBatched(benchmark::State& state) {
  DayFile file;
  RawConnection raw(file.path(), "FULL");
  auto texts = std::make_unique<BatchTexts>();
  long long t = 1700000000000000;
  for (auto _ : state) {
    texts->Fill(t);
    t += kBatch;
    bool ok = sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kBatch; ++i) {
      sqlite3_bind_text(raw.stmt, 1, texts->time[i], -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(raw.stmt, 2, texts->note[i], -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(raw.stmt) == SQLITE_DONE;
      sqlite3_reset(raw.stmt);
    }
    if (!ok || sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("insert or commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(OurDriver)->MinTime(2.0)->UseRealTime();
BENCHMARK(RawSqliteBatched)->MinTime(2.0)->UseRealTime();
BENCHMARK(OurDriverPerRowBatched)->MinTime(2.0)->UseRealTime();
BENCHMARK(OurDriverArrayBatched)->MinTime(2.0)->UseRealTime();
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
