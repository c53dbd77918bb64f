#include "reading/day_follower.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/stop_signal.h"
#include "log/log_titles.h"
#include "platform/database_side_files.h"

namespace dbutil {
namespace {

using Clock = std::chrono::steady_clock;

// The WAL of a database: its suffix in the library's list of side files.
using db_utils::platform::kWalSuffix;

// How long a day stays due after its files changed: a commit is visible
// only once the writer has synced its frames and updated the WAL index,
// which follows the write that raised the event.
constexpr auto kSettle = std::chrono::seconds(2);
// How often a settling day is read again.
constexpr auto kSettleInterval = std::chrono::milliseconds(10);
// The check interval without inotify.
constexpr auto kFallbackInterval = std::chrono::milliseconds(200);
// Every day is read once in a while whatever its files say: a change
// within one tick of a coarse file clock, at the same size, shows nowhere.
constexpr auto kSweepInterval = std::chrono::seconds(60);

int64_t NanosOf(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

DayFollower::DayFollower(LogScan& scan, std::string folder, StartRule start)
    : scan_(scan), folder_(std::move(folder)), start_(std::move(start)) {
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, folder_.c_str(),
                                       IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                           IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
  for (const Date& day : DayFileDates(folder_)) {
    positions_[day] = start_(day, true);
    states_[day] = DayState{};
    byName_[DayFilePathIn(folder_, day).substr(folder_.size() + 1)] = day;
  }
  lastSweep_ = Clock::now();
}

DayFollower::~DayFollower() {
  if (watch_ >= 0) ::close(watch_);
}

DayFollower::Signature DayFollower::SignatureOf(const Date& day) const {
  Signature signature;
  const std::string path = DayFilePathIn(folder_, day);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    signature.inode = st.st_ino;
    signature.size = st.st_size;
    signature.mtimeNs = NanosOf(st.st_mtim);
  }
  if (::stat((path + kWalSuffix).c_str(), &st) == 0) {
    signature.walInode = st.st_ino;
    signature.walSize = st.st_size;
    signature.walMtimeNs = NanosOf(st.st_mtim);
  }
  return signature;
}

void DayFollower::Relist() {
  relist_ = false;
  std::map<Date, int64_t> positions;
  std::map<Date, DayState> states;
  byName_.clear();
  for (const Date& day : DayFileDates(folder_)) {
    auto known = positions_.find(day);
    positions[day] = known != positions_.end() ? known->second : start_(day, false);
    states[day] = known != positions_.end() ? states_[day] : DayState{};
    byName_[DayFilePathIn(folder_, day).substr(folder_.size() + 1)] = day;
  }
  // A day file that went (retention) is no longer followed; should it come
  // back, it is a new one.
  positions_.swap(positions);
  states_.swap(states);
}

void DayFollower::DrainEvents() {
  if (watch_ < 0) {
    relist_ = true;  // nothing tells of new files: look each time
    return;
  }
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(watch_, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: all read
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        relist_ = true;
        lastSweep_ = Clock::time_point{};  // events were lost: read every day
        continue;
      }
      if ((event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)) != 0 &&
          event->len > 0) {
        const std::string name = event->name;
        if (byName_.count(name) != 0 || name.ends_with(db_utils::kDatabaseSuffix)) relist_ = true;
      }
      // A write needs no record here: the signatures tell which day it was.
    }
  }
}

bool DayFollower::Settling(const DayState& state, Clock::time_point now) const {
  return state.changedAt != Clock::time_point{} && now - state.changedAt < kSettle;
}

std::vector<Date> DayFollower::DueDays() {
  DrainEvents();
  if (relist_) Relist();
  const auto now = Clock::now();
  const bool sweep = now - lastSweep_ >= kSweepInterval;
  if (sweep) lastSweep_ = now;
  std::vector<Date> due;
  for (auto& [day, state] : states_) {
    const Signature signature = SignatureOf(day);
    if (!(signature == state.seen)) {
      state.seen = signature;
      state.changedAt = now;
    }
    if (sweep || state.fresh || state.stopped || !(signature == state.read) ||
        Settling(state, now)) {
      due.push_back(day);
    }
  }
  return due;
}

uint64_t DayFollower::ReadDue(const RowSink& sink) {
  uint64_t delivered = 0;
  bool stopped = false;
  for (const Date& day : DueDays()) {
    DayState& state = states_[day];
    if (stopped) {
      state.stopped = true;  // not reached this time
      continue;
    }
    state.read = state.seen;  // taken before the read: a change during it shows next time
    state.fresh = false;
    state.stopped = false;
    positions_[day] = scan_.ReadNew(day, positions_[day], [&](const LogRow& row) {
      ++delivered;
      if (sink(row)) return true;
      stopped = true;
      return false;
    });
    state.stopped = stopped;
  }
  return delivered;
}

void DayFollower::SetPosition(const Date& day, int64_t after) {
  positions_[day] = after;
  states_[day].stopped = true;  // due at the next read
}

void DayFollower::Wait(std::chrono::milliseconds longest) {
  const auto now = Clock::now();
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  for (const auto& [day, state] : states_) {
    if (state.stopped || state.fresh) return;
    if (Settling(state, now)) timeout = std::min<std::chrono::milliseconds>(timeout, kSettleInterval);
  }
  if (watch_ < 0) timeout = std::min<std::chrono::milliseconds>(timeout, kFallbackInterval);
  if (StopWakeFd() < 0) timeout = std::min<std::chrono::milliseconds>(timeout, kFallbackInterval);
  if (StopRequested()) return;
  struct pollfd fds[2] = {{watch_, POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
  // A descriptor of -1 is skipped by poll.
  ::poll(fds, 2, static_cast<int>(timeout.count()));
}

}  // namespace dbutil
