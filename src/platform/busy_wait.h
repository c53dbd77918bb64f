// Waiting out a lock that another connection holds on a database file: the
// one wait of the library's driver and of the operator tool, for SQLite's
// busy handler and for the calls that answer "busy" without asking it
// (opening a WAL file while another connection builds or removes its index,
// a step of an online copy).
//
// A lock is usually held for one transaction of a few milliseconds (the log
// writer commits one batch after another), so the first naps are short: a
// waiter gets in soon after the lock is free instead of sleeping on through
// it, as SQLite's own handler's growing naps (up to 100 ms) would. After
// that it naps a millisecond at a time, until the timeout has passed since
// the wait began.
//
// Thread-safety: one BusyWait per connection (or per loop); its thread alone
// uses it.
#pragma once

#include <chrono>

namespace db_utils::platform {

class BusyWait {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BusyWait(std::chrono::milliseconds timeout = std::chrono::milliseconds{0})
      : timeout_(timeout) {}

  std::chrono::milliseconds timeout() const { return timeout_; }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Starts a new wait: the timeout counts from now.
  void Begin();
  // Naps once and answers true, or answers false without napping once the
  // timeout has passed since Begin.
  bool Nap();

 private:
  std::chrono::milliseconds timeout_;
  Clock::time_point since_{};
  int naps_ = 0;
};

// SQLite's busy handler over a BusyWait (the context; sqlite3_busy_handler):
// the first call of a wait (attempts 0) begins it; nonzero means "try again".
int WaitWhileBusy(void* busyWait, int attempts);

// Calls attempt until it answers anything but busy, or the wait's timeout
// has passed since the first call; returns the last answer. For the calls
// that answer busy without asking the busy handler.
template <class Attempt, class IsBusy>
auto RetryWhileBusy(BusyWait& wait, Attempt&& attempt, IsBusy&& isBusy) {
  auto result = attempt();
  wait.Begin();
  while (isBusy(result) && wait.Nap()) result = attempt();
  return result;
}

}  // namespace db_utils::platform
