// dbutil ship and dbutil log follow, measured against PostgreSQL's own bulk
// load and against the clock, in one run:
//
//   catch-up   a month of one host (31 day files, 100,000 rows each) into an
//              empty table: `dbutil ship --once` beside `psql -c "\copy ...
//              from"` of the same rows as CSV into a table of the same
//              shape (the ceiling). Rows/s of each, their ratio, and the
//              shipper's peak memory (max RSS).
//   following  the library logs at 1,000 and 10,000 rows/s while
//              `dbutil ship` runs: for each row, the time from its commit in
//              the day file to its commit in PostgreSQL, p50 and p99. A
//              commit's time is when a reader polling every 200 us first
//              sees the row (the day file through SQLite, the table through
//              libpq), so each figure carries up to that much of polling.
//   follow     the library logs at 1,000 rows/s while `dbutil log follow
//              --format jsonl` writes into a pipe: the time from each row's
//              commit in the day file to its line on the pipe, median and
//              p99.
//
// The PostgreSQL server is a cluster of this run's own (initdb, pg_ctl),
// with fsync on. DB_UTILS_BENCH_ROWS_PER_DAY and DB_UTILS_BENCH_SECONDS
// change the sizes.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "bench_environment.h"
#include "postgres_cluster.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using log_bench::fs::path;
namespace fs = std::filesystem;

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value ? std::atoi(value) : fallback;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout, when piped
};

Child Spawn(const std::vector<std::string>& args, bool pipeOut) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipeOut && pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  Child child;
  if (posix_spawn(&child.pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  child.out = fds[0];
  return child;
}

// Exit code and peak memory (KiB) of a child.
int Wait(pid_t pid, long* maxRssKiB = nullptr) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (maxRssKiB != nullptr) *maxRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string DayName(int day) {
  char name[32];
  std::snprintf(name, sizeof name, "2026-01-%02d", day);
  return name;
}

int64_t StampOf(int day, int64_t micros) {
  tm fields{};
  fields.tm_year = 2026 - 1900;
  fields.tm_mon = 0;
  fields.tm_mday = day;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields)) * 1000000 + micros;
}

std::string UtcText(int64_t stamp) {
  const time_t seconds = static_cast<time_t>(stamp / 1000000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld+00", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(stamp % 1000000));
  return text;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void CatchUp(db_test::PostgresCluster& cluster, const fs::path& data) {
  const int rowsPerDay = EnvNumber("DB_UTILS_BENCH_ROWS_PER_DAY", 100000);
  constexpr int kDays = 31;
  std::ofstream csv(data / "month.csv", std::ios::binary);
  for (int day = 1; day <= kDays; ++day) {
    auto row = [&](int i) {
      DB_LOG_ITEM item{};
      item.logTime = StampOf(day, static_cast<int64_t>(i) * 800000);
      item.logType = i % 5 + 1;
      std::snprintf(item.logNote, sizeof item.logNote, "Channel%2d - pump %d pressure %d kPa",
                    i % 16 + 1, i % 40, 100 + i % 900);
      return item;
    };
    if (!log_bench::WriteLogFile(data / "Log" / (DayName(day) + ".mdb"), rowsPerDay, row)) {
      std::fprintf(stderr, "cannot write the day files\n");
      return;
    }
    for (int i = 0; i < rowsPerDay; ++i) {
      const DB_LOG_ITEM item = row(i);
      csv << "bench," << DayName(day) << ',' << i + 1 << ',' << UtcText(item.logTime) << ','
          << item.logTime << ',' << item.logType << ",\"" << item.logNote << "\",\n";
    }
  }
  csv.close();
  const long long rows = static_cast<long long>(rowsPerDay) * kDays;

  // The reference: the same rows, as CSV, into a table of the same shape.
  std::string schema;
  Child print = Spawn({BENCH_DBUTIL, "ship", "--print-schema", "--table", "reference"}, true);
  char buffer[4096];
  for (ssize_t got; (got = read(print.out, buffer, sizeof buffer)) > 0;) schema.append(buffer, got);
  close(print.out);
  Wait(print.pid);
  std::string partitions;
  for (int day = 1; day <= kDays; ++day) {
    partitions += "CREATE TABLE reference_202601" + DayName(day).substr(8) +
                  " PARTITION OF reference FOR VALUES FROM ('" + DayName(day) + "') TO ('" +
                  (day < kDays ? DayName(day + 1) : std::string("2026-02-01")) + "');";
  }
  std::string out;
  if (!cluster.Psql("postgres", schema.substr(0, schema.find("-- one partition")) + partitions, &out)) {
    std::fprintf(stderr, "cannot make the reference table: %s\n", out.c_str());
    return;
  }
  auto start = Clock::now();
  if (!cluster.PsqlArgs("postgres", {"-c", "\\copy reference from '" + (data / "month.csv").string() +
                                               "' with (format csv)"},
                        &out)) {
    std::fprintf(stderr, "psql \\copy failed: %s\n", out.c_str());
    return;
  }
  const double psqlSeconds = Seconds(Clock::now() - start);

  start = Clock::now();
  Child ship = Spawn({BENCH_DBUTIL, "--data-dir", data.string(), "ship", "--once", "--to",
                      cluster.ConnInfo("postgres"), "--host-id", "bench"},
                     false);
  long rss = 0;
  const int code = Wait(ship.pid, &rss);
  const double shipSeconds = Seconds(Clock::now() - start);
  cluster.Psql("postgres", "SELECT count(*) FROM event_log", &out);
  std::printf("catch-up: %lld rows in %d day files\n", rows, kDays);
  std::printf("  psql \\copy (CSV)   %8.2f s  %10.0f rows/s\n", psqlSeconds, rows / psqlSeconds);
  std::printf("  dbutil ship --once %8.2f s  %10.0f rows/s  (exit %d, %s rows in the table)\n",
              shipSeconds, rows / shipSeconds, code, out.substr(0, out.find('\n')).c_str());
  std::printf("  ratio ship/psql    %8.2f   (aim: at least 0.7)\n", psqlSeconds / shipSeconds);
  std::printf("  shipper peak memory %ld KiB\n", rss);
  fs::remove(data / "month.csv");
  for (int day = 1; day <= kDays; ++day) fs::remove(data / "Log" / (DayName(day) + ".mdb"));
}

// When each logNo of today's file was first seen committed.
class FileWatcher {
 public:
  explicit FileWatcher(const fs::path& file) : file_(file) {}
  void Start() {
    thread_ = std::thread([this] {
      log_bench::RowCounter counter(file_);
      int64_t seen = counter.Rows();
      base_ = seen;
      while (!stop_.load()) {
        const int64_t now = counter.Rows();
        const auto at = Clock::now();
        if (now > seen) {
          std::lock_guard<std::mutex> lock(mutex_);
          for (int64_t no = seen + 1; no <= now; ++no) seen_[no] = at;
          seen = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::map<int64_t, Clock::time_point> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  fs::path file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<int64_t, Clock::time_point> seen_;
  int64_t base_ = 0;
};

// Logs at the rate for the seconds through the library's entry point.
void LogAtRate(int rate, double seconds) {
  const auto start = Clock::now();
  const int64_t total = static_cast<int64_t>(rate * seconds);
  for (int64_t i = 0; i < total; ++i) {
    _db_log_Event(static_cast<int>(i % 16), "following benchmark row");
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(1000000000LL * (i + 1) / rate));
  }
}

void Following(db_test::PostgresCluster& cluster, const log_bench::BenchEnvironment& env,
               int rate, double seconds) {
  std::string out;
  const std::string database = "follow_" + std::to_string(rate);
  cluster.Psql("postgres", "CREATE DATABASE " + database, &out);
  const fs::path today = env.TodayFile();
  Child ship = Spawn({BENCH_DBUTIL, "--data-dir", env.data().string(), "ship", "--to",
                      cluster.ConnInfo(database), "--host-id", "bench"},
                     false);
  PGconn* conn = PQconnectdb(cluster.ConnInfo(database).c_str());
  // Until the shipper has made its table and holds today's rows so far.
  for (int i = 0; i < 3000; ++i) {
    PGresult* r = PQexec(conn, "SELECT to_regclass('event_log') IS NOT NULL");
    const bool made = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    if (made) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FileWatcher file(today);
  file.Start();
  std::map<int64_t, Clock::time_point> inTable;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    int64_t seen = 0;
    while (!stop.load()) {
      PGresult* r = PQexec(conn, "SELECT coalesce(max(log_no), 0) FROM event_log");
      const auto at = Clock::now();
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        const int64_t now = std::atoll(PQgetvalue(r, 0, 0));
        if (seen == 0) seen = now;
        for (int64_t no = seen + 1; no <= now; ++no) inTable[no] = at;
        seen = std::max(seen, now);
      }
      PQclear(r);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  LogAtRate(rate, seconds);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  poller.join();
  file.Stop();
  kill(ship.pid, SIGTERM);
  Wait(ship.pid);
  PQfinish(conn);
  std::vector<double> lags;
  for (const auto& [no, at] : file.seen()) {
    auto landed = inTable.find(no);
    if (landed != inTable.end()) lags.push_back(Seconds(landed->second - at) * 1000);
  }
  std::printf("following at %5d rows/s: %zu rows, commit in the day file to commit in "
              "PostgreSQL p50 %.1f ms, p99 %.1f ms (aim: p99 at most 500 ms)\n",
              rate, lags.size(), Percentile(lags, 0.5), Percentile(lags, 0.99));
}

void Follow(const log_bench::BenchEnvironment& env, int rate, double seconds) {
  const fs::path today = env.TodayFile();
  Child follow = Spawn({BENCH_DBUTIL, "--data-dir", env.data().string(), "log", "follow", "-n",
                        "0", "--format", "jsonl"},
                       true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FileWatcher file(today);
  file.Start();
  std::map<int64_t, Clock::time_point> printed;
  std::thread reader([&] {
    std::string pending;
    char buffer[65536];
    for (ssize_t got; (got = read(follow.out, buffer, sizeof buffer)) > 0;) {
      const auto at = Clock::now();
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const size_t no = pending.find("\"logNo\":");
        if (no < end) printed[std::atoll(pending.c_str() + no + 8)] = at;
      }
    }
  });
  LogAtRate(rate, seconds);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  file.Stop();
  kill(follow.pid, SIGTERM);
  Wait(follow.pid);
  reader.join();
  close(follow.out);
  std::vector<double> delays;
  for (const auto& [no, at] : file.seen()) {
    auto shown = printed.find(no);
    if (shown != printed.end()) delays.push_back(Seconds(shown->second - at) * 1000);
  }
  std::printf("log follow at %5d rows/s: %zu rows, commit in the day file to the line on the "
              "pipe: median %.2f ms, p99 %.2f ms (aim: median at most 10 ms)\n",
              rate, delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.99));
}

}  // namespace

int main() {
  log_bench::BenchEnvironment env;
  if (!env.SetUp()) return 1;
  db_test::PostgresCluster cluster(db_test::PostgresCluster::Options{true});
  if (!cluster.ok()) {
    std::fprintf(stderr, "no PostgreSQL cluster: %s\n", cluster.why().c_str());
    return 1;
  }
  const double seconds = EnvNumber("DB_UTILS_BENCH_SECONDS", 5);
  CatchUp(cluster, env.data());
  if (_db_utils_Init() != 1) {
    std::fprintf(stderr, "_db_utils_Init failed\n");
    return 1;
  }
  Follow(env, 1000, seconds);
  Following(cluster, env, 1000, seconds);
  Following(cluster, env, 10000, seconds);
  _db_utils_Exit();
  return 0;
}
