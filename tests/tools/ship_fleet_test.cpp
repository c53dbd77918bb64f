// The fleet: several hosts, each a process running the library on its own
// data folder, logging at a steady rate with bursts (and items stamped a
// day back), each with its own `dbutil ship` into one PostgreSQL. During
// the run the shippers are killed with SIGKILL at random moments and
// started again (as systemd's Restart= would), PostgreSQL is restarted
// with `pg_ctl -m immediate`, and stopped for some seconds. At the end
// every row of every day file is in the target exactly once with the same
// content, and nothing else is there.
//
// DB_UTILS_FLEET_SECONDS (default 12) sets how long the hosts log,
// DB_UTILS_FLEET_SEED repeats a run. The seed and the figures are printed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include "dbutil_runner.h"
#include "ship_support.h"

namespace dbutil_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value ? std::atoi(value) : fallback;
}

pid_t SpawnProgram(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code once the child ended, else -1 (WNOHANG) .
int Reap(pid_t pid, bool wait) {
  int status = 0;
  const pid_t got = waitpid(pid, &status, wait ? 0 : WNOHANG);
  if (got != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Host {
  std::unique_ptr<db_test::TempDir> folder;
  std::string id;
  pid_t host = -1;
  pid_t shipper = -1;
};

TEST(ShipFleetTest, EveryRowOfEveryHostLandsOnceThroughKillsAndServerRestarts) {
  REQUIRE_POSTGRES();
  db_test::PostgresCluster& cluster = SharedCluster();
  const std::string database = NewDatabase();
  const int seconds = EnvNumber("DB_UTILS_FLEET_SECONDS", 12);
  const unsigned seed = static_cast<unsigned>(
      EnvNumber("DB_UTILS_FLEET_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
  std::printf("fleet seed: %u (DB_UTILS_FLEET_SEED=%u repeats the run)\n", seed, seed);
  SCOPED_TRACE("DB_UTILS_FLEET_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  db_test::ScopedEnv trace("DB_UTILS_TRACE", "off");
  db_test::TempDir logs;

  constexpr int kHosts = 3;
  std::vector<Host> hosts(kHosts);
  for (int i = 0; i < kHosts; ++i) {
    Host& host = hosts[i];
    host.folder = std::make_unique<db_test::TempDir>();
    host.id = "host-" + std::to_string(i + 1);
    host.host = SpawnProgram({FLEET_HOST_PATH, host.folder->str(), std::to_string(seconds),
                              std::to_string(200 + 100 * i), std::to_string(seed + i)},
                             logs.path() / (host.id + ".host.log"));
    ASSERT_GT(host.host, 0);
  }
  auto startShipper = [&](Host& host) {
    host.shipper = SpawnProgram({DbutilPath().string(), "--data-dir", host.folder->str(), "ship",
                                 "--to", cluster.ConnInfo(database), "--host-id", host.id},
                                logs.path() / (host.id + ".ship.log"));
  };
  // The library makes today's day file at its start: ship once it is there.
  for (Host& host : hosts) {
    for (int wait = 0; wait < 500 && !fs::exists(host.folder->path() / "Log"); ++wait) usleep(10000);
    startShipper(host);
  }

  int kills = 0, restarts = 0, serverRestarts = 0, serverStops = 0;
  auto keepShippersRunning = [&] {
    for (Host& host : hosts) {
      if (host.shipper > 0 && Reap(host.shipper, false) >= 0) {
        startShipper(host);  // it ended (the server was down at its start)
        ++restarts;
      }
    }
  };
  // Three moments in two seconds; two of them restart the server at once,
  // one stops it for some seconds, the others kill a shipper.
  const int ticks = seconds * 3 / 2;
  std::vector<char> plan(static_cast<size_t>(ticks), 'k');
  for (const char server : {'r', 'r', 's'}) {
    for (;;) {
      char& slot = plan[1 + random() % static_cast<unsigned>(ticks - 2)];
      if (slot == 'k') {
        slot = server;
        break;
      }
    }
  }
  for (int tick = 0; tick < ticks; ++tick) {
    usleep(static_cast<useconds_t>(200000 + random() % 500000));
    keepShippersRunning();
    if (plan[static_cast<size_t>(tick)] == 'k') {
      Host& host = hosts[random() % kHosts];
      kill(host.shipper, SIGKILL);
      Reap(host.shipper, true);
      ++kills;
      usleep(static_cast<useconds_t>(random() % 300000));
      startShipper(host);
      ++restarts;
    } else if (plan[static_cast<size_t>(tick)] == 'r') {
      ASSERT_TRUE(cluster.Stop("immediate"));
      ASSERT_TRUE(cluster.Start());
      ++serverRestarts;
    } else {
      ASSERT_TRUE(cluster.Stop("fast"));
      usleep(static_cast<useconds_t>(2000000 + random() % 1000000));
      keepShippersRunning();
      ASSERT_TRUE(cluster.Start());
      ++serverStops;
    }
  }
  for (Host& host : hosts) {
    EXPECT_EQ(Reap(host.host, true), 0) << host.id;
  }

  // The hosts have stopped: the shippers catch up and hold.
  std::vector<std::string> expected;
  for (Host& host : hosts) {
    const auto rows = FolderRows(host.id, host.folder->path() / "Log");
    expected.insert(expected.end(), rows.begin(), rows.end());
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> shipped;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    keepShippersRunning();
    shipped = TargetRows(database);
    if (shipped.size() >= expected.size()) break;
    usleep(100000);
  }
  for (Host& host : hosts) {
    kill(host.shipper, SIGTERM);
    EXPECT_EQ(Reap(host.shipper, true), 0) << db_test::ReadWholeFile(logs.path() / (host.id + ".ship.log"));
  }
  shipped = TargetRows(database);
  const std::set<std::string> unique(shipped.begin(), shipped.end());
  const std::set<std::string> wanted(expected.begin(), expected.end());
  size_t lost = 0, extra = 0;
  for (const std::string& row : wanted) lost += unique.count(row) == 0 ? 1 : 0;
  for (const std::string& row : unique) extra += wanted.count(row) == 0 ? 1 : 0;
  const size_t duplicated = shipped.size() - unique.size();
  std::set<std::string> days;
  for (const std::string& row : expected) days.insert(row.substr(row.find('|') + 1, 10));
  std::printf(
      "fleet: seed %u, %d hosts for %d s, %zu rows in %zu day files, %d shipper kills (SIGKILL), "
      "%d shipper starts after the first, %d PostgreSQL restarts (pg_ctl -m immediate), %d "
      "stop of some seconds; lost %zu, duplicated %zu, not from a day file %zu\n",
      seed, kHosts, seconds, expected.size(), days.size(), kills, restarts, serverRestarts,
      serverStops, lost, duplicated, extra);
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(duplicated, 0u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(shipped, expected);
}

}  // namespace
}  // namespace dbutil_test
