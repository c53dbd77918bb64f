// Questions an operator asks of a month of log, each as one dbutil command
// beside the sqlite3 shell doing the same work on the same files, timed in
// turn within one run so that both see the same machine.
//
// The data directory holds 31 day files: 30 of 5,000 rows and one of
// 200,000, with the needle in one row in a thousand. Both sides print their
// rows to /dev/null.
//   BM_Grep      dbutil log --since .. --until .. --grep needle --all
//                --format jsonl, against one sqlite3 -batch process that
//                opens each day file read-only and selects LIKE '%needle%'
//   BM_Regex     the same with --regex 'needle [0-9]+ - sensor', against the
//                same LIKE scan
//   BM_DayJsonl  dbutil log DAY --all --format jsonl on the 200,000-row day,
//                against sqlite3 -json -readonly selecting the same columns
// Counters: sqlite3_ms and dbutil_ms, the medians of the two; x_sqlite3,
// their ratio, the figure to watch (the tool's aim: at most 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDays = 31;
constexpr int kRowsPerDay = 5000;
constexpr int kBigDay = 17;  // the day with the flood
constexpr int kBigDayRows = 200000;

fs::path g_data;
fs::path g_script;

int64_t StampOf(int day, int second) {
  tm fields{};
  fields.tm_year = 2026 - 1900;
  fields.tm_mon = 0;
  fields.tm_mday = day;
  fields.tm_isdst = -1;
  return (static_cast<int64_t>(mktime(&fields)) + second) * 1000000;
}

std::string DayName(int day) {
  char name[32];
  std::snprintf(name, sizeof name, "2026-01-%02d.mdb", day);
  return name;
}

void SeedDay(int day, int rows) {
  const fs::path file = g_data / "Log" / DayName(day);
  fs::copy_file(g_data / "Log" / "log.mdb", file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)", -1,
                     &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    char note[128];
    std::snprintf(note, sizeof note, "%s %d - sensor %d reading %d within limits",
                  i % 1000 == 7 ? "Needle" : "Channel", i % 16 + 1, i % 97, i);
    sqlite3_bind_int64(insert, 1, StampOf(day, i * 86400 / rows));
    sqlite3_bind_int(insert, 2, i % 4 + 1);
    sqlite3_bind_text(insert, 3, note, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void Seed() {
  char pattern[] = "/tmp/dbutil_scan_bench_XXXXXX";
  g_data = mkdtemp(pattern);
  fs::copy(BENCH_DEFAULT_DIR, g_data, fs::copy_options::recursive);
  for (int day = 1; day <= kDays; ++day) SeedDay(day, day == kBigDay ? kBigDayRows : kRowsPerDay);
  g_script = g_data / "scan.sql";
  std::ofstream script(g_script);
  for (int day = 1; day <= kDays; ++day) {
    script << ".open --readonly " << (g_data / "Log" / DayName(day)).string() << "\n"
           << "SELECT logNo, logTime, logType, logNote FROM Log_Table WHERE logNote LIKE "
              "'%needle%' ORDER BY logNo;\n";
  }
}

// Runs the command with stdin from `in` and stdout to /dev/null; its exit code.
int RunQuiet(const std::vector<std::string>& command, const char* in) {
  std::vector<char*> argv;
  std::vector<std::string> copy = command;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One iteration runs the reference and then the tool; the iteration's time
// is the tool's.
void Compare(benchmark::State& state, const std::vector<std::string>& reference,
             const char* referenceInput, const std::vector<std::string>& tool) {
  std::vector<double> referenceMs;
  std::vector<double> toolMs;
  const auto timed = [](const std::vector<std::string>& command, const char* in, double& ms) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = RunQuiet(command, in);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count();
    return rc;
  };
  for (auto _ : state) {
    double ms = 0;
    if (timed(reference, referenceInput, ms) != 0) {
      state.SkipWithError("the sqlite3 shell failed (is it installed?)");
      break;
    }
    referenceMs.push_back(ms);
    if (timed(tool, "/dev/null", ms) != 0) {
      state.SkipWithError("dbutil failed");
      break;
    }
    toolMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  const double base = Median(referenceMs);
  state.counters["sqlite3_ms"] = base;
  state.counters["dbutil_ms"] = Median(toolMs);
  state.counters["x_sqlite3"] = base > 0 ? Median(toolMs) / base : 0;
}

std::vector<std::string> DbutilMonth(const std::string& filter, const std::string& value) {
  return {BENCH_DBUTIL, "--data-dir", g_data.string(), "log", "--since", "2026-01-01",
          "--until", "2026-01-31", filter, value, "--all", "--format", "jsonl"};
}

void BM_Grep(benchmark::State& state) {
  Compare(state, {"sqlite3", "-batch"}, g_script.c_str(), DbutilMonth("--grep", "needle"));
}

void BM_Regex(benchmark::State& state) {
  Compare(state, {"sqlite3", "-batch"}, g_script.c_str(),
          DbutilMonth("--regex", "needle [0-9]+ - sensor"));
}

void BM_DayJsonl(benchmark::State& state) {
  const std::string day = DayName(kBigDay).substr(0, 10);
  Compare(state,
          {"sqlite3", "-json", "-readonly", (g_data / "Log" / DayName(kBigDay)).string(),
           "SELECT logNo, logTime, logType, logNote FROM Log_Table ORDER BY logNo"},
          "/dev/null",
          {BENCH_DBUTIL, "--data-dir", g_data.string(), "log", day, "--all", "--format", "jsonl"});
}

BENCHMARK(BM_Grep)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Regex)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_DayJsonl)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Seed();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_data);
  return 0;
}
