#include "base/stop_signal.h"

#include <signal.h>

#include <atomic>

namespace dbutil {
namespace {

std::atomic<bool> g_stopRequested{false};

void OnStopSignal(int) { g_stopRequested.store(true); }

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace dbutil
