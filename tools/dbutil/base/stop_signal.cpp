#include "base/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dbutil {
namespace {

std::atomic<bool> g_stopRequested{false};
// The self-pipe of the stream handlers: [0] is polled, [1] written once.
int g_wakePipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  if (!g_stopRequested.exchange(true) && g_wakePipe[1] >= 0) {
    const char byte = 1;
    // The pipe is empty until now, so the byte fits; a failure leaves the
    // flag, which every wait also looks at.
    [[maybe_unused]] const ssize_t written = ::write(g_wakePipe[1], &byte, 1);
  }
  errno = saved;
}

void Install(int flags) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void InstallStopHandlers() { Install(0); }

void InstallStreamStopHandlers() {
  if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wakePipe[0] = g_wakePipe[1] = -1;  // the waits then look at the flag at short intervals
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  Install(SA_RESTART);
}

bool StopRequested() { return g_stopRequested.load(); }

int StopWakeFd() { return g_wakePipe[0]; }

}  // namespace dbutil
