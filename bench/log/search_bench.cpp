// Log search speed: _db_log_Search with a page table (pageSize 100) over a
// day file of 100,000 rows, against a raw SQLite scan of the same statement
// (open, prepare, step, read the four columns, close) in the same run.
// Both read every matching row; the figure is matching rows per second, and
// the run ends with the search's share of the raw scan's rate per filter.
//
// The data directory is a fresh temporary folder; the driver registration
// and templates are the build tree's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench_environment.h"
#include "db_utils/db_utils.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100'000;
constexpr CALTIME kDay = {2030, 6, 0, 15, 0, 0, 0, 0, 0};

struct Filter {
  const char* name;
  void (*fill)(DB_LOG_QUERY&);
  // The statement the search builds for this filter, with the note pattern
  // bound the same way.
  const char* statement;
  const char* pattern;
};

const Filter kFilters[] = {
    {"all", [](DB_LOG_QUERY&) {}, "SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;", nullptr},
    {"type", [](DB_LOG_QUERY& q) { q.logType = 4; },
     "SELECT * FROM Log_Table WHERE logType = 4 ORDER BY Log_Table.logNo asc;", nullptr},
    {"range", [](DB_LOG_QUERY& q) { q.logNoFrom = 20'001; q.logNoTo = 70'000; },
     "SELECT * FROM Log_Table WHERE logNo >= 20001 AND logNo <= 70000 ORDER BY Log_Table.logNo asc;",
     nullptr},
    {"note", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "door 1"); },
     "SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo asc;", "%%door 1%%"},
};

fs::path g_dayFile;

// One day file of kRows rows, notes of about 30 characters.
bool SeedDay() {
  return log_bench::WriteLogFile(g_dayFile, kRows, [](int i) {
    DB_LOG_ITEM row{};
    row.logTime = 1'900'000'000'000'000LL + i * 1000LL;
    row.logType = i % 4 + 1;
    std::snprintf(row.logNote, sizeof row.logNote, "Channel%2d - door %d opened", i % 16 + 1, i);
    return row;
  });
}

void ReleaseAsHost(DB_LOG_LIST& list, DB_LOG_PAGES& pages) {
  for (DB_LOG_ITEM*& item : list.items) {
    delete item;
    item = nullptr;
  }
  delete[] pages.firstLogNo;
  delete[] pages.lastLogNo;
  pages = DB_LOG_PAGES{};
  list.count = 0;
}

// Reads the rows of the filter's statement straight from SQLite into a row
// record, as the driver does for the search; returns how many there were.
int64_t RawScan(const Filter& f, int64_t* checksum) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t rows = 0;
  if (sqlite3_open_v2(g_dayFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, f.statement, -1, &st, nullptr) == SQLITE_OK) {
    if (f.pattern) sqlite3_bind_text(st, 1, f.pattern, -1, SQLITE_STATIC);
    DB_LOG_ITEM row;
    while (sqlite3_step(st) == SQLITE_ROW) {
      row = DB_LOG_ITEM{};
      row.logNo = sqlite3_column_int64(st, 0);
      row.logTime = sqlite3_column_int64(st, 1);
      row.logType = sqlite3_column_int(st, 2);
      const unsigned char* note = sqlite3_column_text(st, 3);
      if (note) std::snprintf(row.logNote, sizeof row.logNote, "%s", reinterpret_cast<const char*>(note));
      *checksum += row.logNo + row.logNote[0];
      ++rows;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

void BM_RawScan(benchmark::State& state) {
  const Filter& f = kFilters[state.range(0)];
  int64_t rows = 0;
  int64_t checksum = 0;
  for (auto _ : state) rows += RawScan(f, &checksum);
  benchmark::DoNotOptimize(checksum);
  state.SetLabel(f.name);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_Search(benchmark::State& state) {
  const Filter& f = kFilters[state.range(0)];
  int64_t unused = 0;
  const int64_t expected = RawScan(f, &unused);
  DB_LOG_LIST list{};
  DB_LOG_PAGES pages{};
  int64_t rows = 0;
  for (auto _ : state) {
    DB_LOG_QUERY q{};
    q.date = kDay;
    q.pageSize = 100;
    f.fill(q);
    if (_db_log_Search(&q, &list, &pages) != 1 || pages.count != (expected + 99) / 100) {
      state.SkipWithError("search failed or read other rows");
      break;
    }
    rows += expected;
  }
  ReleaseAsHost(list, pages);
  state.SetLabel(f.name);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Each filter's raw scan runs right before its search, so that both see the
// same machine load.
void RegisterPairs() {
  for (int i = 0; i < 4; ++i) {
    benchmark::RegisterBenchmark("BM_RawScan", BM_RawScan)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Search", BM_Search)->Arg(i)->Unit(benchmark::kMillisecond);
  }
}

// Console output plus the rows/s of each run, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("rows/s");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_[run.run_name.str()] = it->second.value;
      }
    }
  }
  void PrintRatios() const {
    std::printf("\nSearch with page table vs raw SQLite scan (matching rows per second):\n");
    for (int i = 0; i < 4; ++i) {
      std::string arg = "/" + std::to_string(i);
      auto raw = rates_.find("BM_RawScan" + arg);
      auto search = rates_.find("BM_Search" + arg);
      if (raw == rates_.end() || search == rates_.end() || raw->second <= 0) continue;
      std::printf("  %-6s raw %12.0f  search %12.0f  ratio %5.1f%%\n", kFilters[i].name, raw->second,
                  search->second, 100.0 * search->second / raw->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  int status = log_bench::RunWithLibrary(argc, argv, [](log_bench::BenchEnvironment& env) {
    g_dayFile = env.data() / "Log" / "2030-06-15.mdb";
    if (!SeedDay()) {
      std::fprintf(stderr, "seeding %s failed\n", g_dayFile.c_str());
      return false;
    }
    // One search first: the driver's connection turns the file into its own
    // journal mode (WAL), which stays; both sides then read the same file.
    DB_LOG_QUERY q{};
    q.date = kDay;
    DB_LOG_LIST list{};
    DB_LOG_PAGES pages{};
    _db_log_Search(&q, &list, &pages);
    ReleaseAsHost(list, pages);
    RegisterPairs();
    return true;
  }, &reporter);
  if (status == 0) reporter.PrintRatios();
  return status;
}
