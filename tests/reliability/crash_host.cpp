// A host process for the reliability tests, linked like a real host against
// libdb_utils.so and libhost_services.so.
//
//   reliability_crash_host flood <data dir> <run>
//     Starts the library and, until it is killed (or 60 s pass), writes
//     forced log rows in one thread, floods the queuing entry points from
//     three more, and inserts accounts and bookmarks. Each call that reported
//     success is written to descriptor 3 after it returned, one line each:
//       F <seq>            _db_log_SystemForced("k<run> forced <seq>") gave 1
//       U <seq> <usKey>    _db_user_Insert of user "k<run>u<seq>" gave 1
//       M <seq>            _db_mark_Insert of bookmark "k<run>m<seq>" gave 1
//     "ready" comes first, once _db_utils_Init has returned 1.
//   reliability_crash_host append <data dir> <run>
//     Starts the library, logs "k<run> append" through the queue and
//     "k<run> forced 0" through the forced write, stops, reports "done <forced result>".
//   reliability_crash_host start <data dir> <gate file>
//     Reports "waiting", then takes a shared lock on the gate file, which
//     waits while the test holds its exclusive lock (so that several hosts
//     start at once), starts the library, inserts the bookmark and the
//     account "host<pid>" (password "pw<pid>"), reports
//     "init <result> mark <result> user <result>" and stops.
//
// The lines go out with plain write(): a line shorter than PIPE_BUF is
// atomic on a pipe, and what is in the pipe survives SIGKILL.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"

namespace {

constexpr int kReportFd = 3;

void Report(const char* format, long long a, long long b = 0) {
  char line[128];
  int n = std::snprintf(line, sizeof line, format, a, b);
  if (n > 0) {
    ssize_t ignored = write(kReportFd, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

std::atomic<bool> g_stop{false};

void Forced(const std::string& run) {
  for (long long seq = 1; !g_stop.load(); ++seq) {
    std::string note = "k" + run + " forced " + std::to_string(seq);
    if (_db_log_SystemForced(note.c_str()) == 1) Report("F %lld\n", seq);
  }
}

void Flood(int which, const std::string& run) {
  std::string text = "k" + run + " flood " + std::to_string(which);
  for (int i = 0; !g_stop.load(); ++i) {
    switch ((which + i) % 3) {
      case 0: _db_log_System(text.c_str()); break;
      case 1: _db_log_Event(i % 16, text.c_str()); break;
      default: _db_log_Network("10.0.0.1", text.c_str()); break;
    }
  }
}

void Accounts(const std::string& run) {
  for (long long seq = 1; !g_stop.load(); ++seq) {
    DB_USER_ITEM item{};
    std::snprintf(item.usName, sizeof item.usName, "crash account %lld", seq);
    std::snprintf(item.usUser, sizeof item.usUser, "k%su%lld", run.c_str(), seq);
    std::snprintf(item.usPassword, sizeof item.usPassword, "pw%lld", seq);
    item.usLevel = 2;
    if (_db_user_Insert(&item) == 1) Report("U %lld %lld\n", seq, static_cast<long long>(item.usKey));
  }
}

void Bookmarks(const std::string& run) {
  for (long long seq = 1; !g_stop.load(); ++seq) {
    DB_MARK_ITEM item{};
    item.bmTime = seq;
    std::snprintf(item.bmName, sizeof item.bmName, "k%sm%lld", run.c_str(), seq);
    std::snprintf(item.bmUser, sizeof item.bmUser, "crash");
    std::snprintf(item.bmNote, sizeof item.bmNote, "note %lld", seq);
    if (_db_mark_Insert(&item) == 1) Report("M %lld\n", seq);
  }
}

// Waits at the gate, then starts and stops the library once.
int StartAtTheGate(const char* gatePath) {
  int gate = open(gatePath, O_RDONLY | O_CLOEXEC);
  if (gate < 0) return 1;
  Report("waiting %lld\n", 0);
  while (flock(gate, LOCK_SH) != 0) {
    if (errno != EINTR) return 1;
  }
  int started = _db_utils_Init();
  const int pid = static_cast<int>(getpid());
  DB_MARK_ITEM mark{};
  mark.bmTime = pid;
  std::snprintf(mark.bmName, sizeof mark.bmName, "host%d", pid);
  int marked = _db_mark_Insert(&mark);
  DB_USER_ITEM user{};
  std::snprintf(user.usUser, sizeof user.usUser, "host%d", pid);
  std::snprintf(user.usPassword, sizeof user.usPassword, "pw%d", pid);
  user.usLevel = 2;
  int inserted = _db_user_Insert(&user);
  char line[96];
  int n = std::snprintf(line, sizeof line, "init %d mark %d user %d\n", started, marked, inserted);
  if (n > 0) {
    ssize_t ignored = write(kReportFd, line, static_cast<size_t>(n));
    (void)ignored;
  }
  _db_utils_Exit();
  close(gate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s flood|append <data dir> <run> | start <data dir> <gate>\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string run = argv[3];
  setenv("DB_UTILS_DATA_DIR", argv[2], 1);
  if (mode == "start") return StartAtTheGate(argv[3]);
  if (_db_utils_Init() != 1) {
    Report("init-failed %lld\n", 0);
    return 1;
  }
  if (mode == "append") {
    std::string queued = "k" + run + " append";
    _db_log_System(queued.c_str());
    std::string forced = "k" + run + " forced 0";
    int result = _db_log_SystemForced(forced.c_str());
    _db_utils_Exit();
    Report("done %lld\n", result);
    return 0;
  }
  Report("ready %lld\n", 0);
  std::vector<std::thread> threads;
  threads.emplace_back(Forced, run);
  for (int i = 0; i < 3; ++i) threads.emplace_back(Flood, i, run);
  threads.emplace_back(Accounts, run);
  threads.emplace_back(Bookmarks, run);
  // Normally killed long before; the cap keeps a forgotten child from running on.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  g_stop.store(true);
  for (std::thread& t : threads) t.join();
  _db_utils_Exit();
  return 0;
}
