// A note looked for in 31 days of log, as an operator asks it: one dbutil
// command against one sqlite3 shell doing the same scan of the same files.
//
// The data directory holds 31 day files: 30 of 5,000 rows and one of
// 200,000, with the needle in one row in a thousand. Both sides print the
// matching rows to /dev/null.
//   BM_Sqlite3Shell  sqlite3 -readonly, one process, .open of each day file
//                    and a LIKE '%needle%' select (the reference)
//   BM_DbutilLog     dbutil log --since .. --until .. --grep needle --all
// The ratio of the two medians is the figure to watch; the tool's aim is to
// stay within about twice the shell's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

void BM_Sqlite3Shell(benchmark::State& state) {
  for (auto _ : state) {
    if (RunQuiet({"sqlite3", "-batch"}, g_script.c_str()) != 0) {
      state.SkipWithError("the sqlite3 shell failed (is it installed?)");
      break;
    }
  }
}

void BM_DbutilLog(benchmark::State& state) {
  for (auto _ : state) {
    if (RunQuiet({BENCH_DBUTIL, "--data-dir", g_data.string(), "log", "--since", "2026-01-01",
                  "--until", "2026-01-31", "--grep", "needle", "--all", "--format", "jsonl"},
                 "/dev/null") != 0) {
      state.SkipWithError("dbutil failed");
      break;
    }
  }
}

BENCHMARK(BM_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DbutilLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Seed();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_data);
  return 0;
}
