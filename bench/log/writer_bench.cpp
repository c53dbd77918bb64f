// How fast a burst of queued items becomes committed rows, against two
// references that insert the same 14,000 rows into copies of the same
// day-file template:
//
//   BM_RawSqliteBatched   the SQLite C API with one reused prepared statement,
//                         1,000 rows per transaction, at the journal mode,
//                         synchronous level and busy timeout the build tree
//                         registers for the library's driver (WAL, FULL);
//   BM_DebianOdbcPerRow   Debian's SQLite ODBC driver (libsqliteodbc) through
//                         the driver manager, one prepared statement executed
//                         per row in autocommit, WAL, synchronous NORMAL;
//   BM_LibraryWriter      14,000 _db_log_Event calls at once (they fit the
//                         ring), timed from the first call until the last row
//                         is committed, i.e. readable by another connection
//                         (sqlite_sequence polled every millisecond).
//
// Counters: items_per_s over the run; for the library x_raw and x_debian, its
// rate over the median of the references (which run first), drops (0
// expected) and enqueue_ms (the producer's share of an iteration).
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_environment.h"
#include "db_utils/db_utils.h"
#include "driver_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 14000;
constexpr int kRowsPerTransaction = 1000;
constexpr int kIterations = 3;
constexpr const char* kText = "door contact opened";
// The section of the build tree's odbcinst.ini that registers the library's
// driver; the raw reference runs with its settings.
constexpr const char* kDriverName = "Microsoft Access Driver (*.mdb)";
constexpr const char* kInsert = "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)";

log_bench::BenchEnvironment* g_env = nullptr;
std::vector<double> g_rawRates;     // items/s of each raw run so far
std::vector<double> g_debianRates;  // items/s of each Debian driver run so far

std::vector<DB_LOG_ITEM> MakeItems() {
  std::vector<DB_LOG_ITEM> items(kItems);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  for (int i = 0; i < kItems; ++i) {
    items[i].logTime = now + i;
    items[i].logType = 4;
    std::snprintf(items[i].logNote, sizeof items[i].logNote, "Channel%2d - %s", i % 16 + 1, kText);
  }
  return items;
}

// A fresh copy of the day-file template in the data directory's Log folder.
fs::path TemplateCopy(const char* name) {
  fs::path path = g_env->data() / "Log" / name;
  std::error_code ec;
  fs::copy_file(g_env->data() / "Log" / "log.mdb", path, fs::copy_options::overwrite_existing, ec);
  return ec ? fs::path() : path;
}

void ReportRate(benchmark::State& state, double seconds) {
  const double items = static_cast<double>(kItems) * static_cast<double>(state.iterations());
  state.counters["items_per_s"] = seconds > 0 ? items / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

// Runs pass(items) once per iteration, timed; pass returns false after a
// failed insert, which ends the run with failure(). Reports items_per_s.
template <class Pass, class Failure>
void TimePasses(benchmark::State& state, Pass pass, Failure failure) {
  const std::vector<DB_LOG_ITEM> items = MakeItems();
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok = pass(items);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!ok) {
      state.SkipWithError(failure());
      break;
    }
  }
  ReportRate(state, total);
}

void BM_RawSqliteBatched(benchmark::State& state) {
  const db_odbc::DriverSettings settings = db_odbc::ReadDriverSettings(kDriverName);
  const fs::path path = TemplateCopy("raw-bench.mdb");
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (path.empty() || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, settings.busy_timeout_ms) != SQLITE_OK ||
      sqlite3_exec(db, settings.Pragmas().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(db ? sqlite3_errmsg(db) : "cannot copy the template");
    sqlite3_close(db);
    return;
  }
  TimePasses(
      state,
      [db, st](const std::vector<DB_LOG_ITEM>& items) {
        bool ok = true;
        for (int i = 0; ok && i < kItems; ++i) {
          if (i % kRowsPerTransaction == 0) ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
          sqlite3_bind_int64(st, 1, items[i].logTime);
          sqlite3_bind_int(st, 2, items[i].logType);
          sqlite3_bind_text(st, 3, items[i].logNote, -1, SQLITE_STATIC);
          ok = ok && sqlite3_step(st) == SQLITE_DONE;
          sqlite3_reset(st);
          if (ok && (i % kRowsPerTransaction == kRowsPerTransaction - 1 || i == kItems - 1)) {
            ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
          }
        }
        return ok;
      },
      [db] { return sqlite3_errmsg(db); });
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetLabel(settings.journal_mode + " " + settings.synchronous);
  g_rawRates.push_back(state.counters["items_per_s"]);
}

// ODBC handles of one connection through the driver manager.
class OdbcConnection {
 public:
  explicit OdbcConnection(const std::string& connectionString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    std::string text = connectionString;
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                                       sizeof out, &outLength, SQL_DRIVER_NOPROMPT))) {
      connected_ = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_) == SQL_SUCCESS;
    }
  }
  ~OdbcConnection() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  bool connected() const { return connected_; }
  SQLHSTMT stmt() const { return stmt_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

void BM_DebianOdbcPerRow(benchmark::State& state) {
  const fs::path path = TemplateCopy("debian-bench.mdb");
  OdbcConnection c("DRIVER={SQLite3 Debian};Database=" + path.string() +
                   ";JournalMode=WAL;SyncPragma=NORMAL;Timeout=5000;");
  if (path.empty() || !c.connected()) {
    state.SkipWithError("Debian's SQLite ODBC driver (libsqliteodbc) is not registered or cannot connect");
    return;
  }
  SQLBIGINT time = 0;
  SQLINTEGER type = 0;
  char note[128] = {};
  SQLLEN noteLength = SQL_NTS;
  SQLBindParameter(c.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &time, 0, nullptr);
  SQLBindParameter(c.stmt(), 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &type, 0, nullptr);
  SQLBindParameter(c.stmt(), 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof note - 1, 0, note, sizeof note,
                   &noteLength);
  if (SQLPrepare(c.stmt(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kInsert)), SQL_NTS) != SQL_SUCCESS) {
    state.SkipWithError("SQLPrepare failed");
    return;
  }
  TimePasses(
      state,
      [&](const std::vector<DB_LOG_ITEM>& items) {
        for (const DB_LOG_ITEM& item : items) {
          time = item.logTime;
          type = item.logType;
          std::snprintf(note, sizeof note, "%s", item.logNote);
          if (!SQL_SUCCEEDED(SQLExecute(c.stmt()))) return false;
        }
        return true;
      },
      [] { return "insert failed"; });
  state.SetLabel("WAL NORMAL, autocommit");
  g_debianRates.push_back(state.counters["items_per_s"]);
}

void BM_LibraryWriter(benchmark::State& state) {
  log_bench::RowCounter rows(g_env->TodayFile());
  if (!rows.ok()) {
    state.SkipWithError("cannot read today's day file");
    return;
  }
  int64_t expected = rows.WaitFor(rows.Rows());
  int64_t written = expected;
  double total = 0;
  double enqueueTotal = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kItems; ++i) _db_log_Event(i % 16, kText);
    auto queued = Clock::now();
    expected += kItems;
    written = rows.WaitFor(expected);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    enqueueTotal += std::chrono::duration<double>(queued - t0).count();
  }
  ReportRate(state, total);
  state.counters["enqueue_ms"] = 1000.0 * enqueueTotal / static_cast<double>(state.iterations());
  state.counters["drops"] = static_cast<double>(expected - written);
  const double rate = state.counters["items_per_s"];
  if (!g_rawRates.empty()) state.counters["x_raw"] = rate / log_bench::MedianOf(g_rawRates);
  if (!g_debianRates.empty()) state.counters["x_debian"] = rate / log_bench::MedianOf(g_debianRates);
}

}  // namespace

// The references first, so that the library's runs can be compared with them.
BENCHMARK(BM_RawSqliteBatched)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebianOdbcPerRow)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryWriter)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_env = &env;
    return true;
  });
}
