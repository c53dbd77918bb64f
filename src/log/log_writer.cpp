// The writer thread of the log store.
#include <algorithm>
#include <cstring>

#include "db_utils/host_services.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/log_store.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

bool SameDay(const CALTIME& a, const CALTIME& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

bool CLogDb::DrainExpiredLocked() const {
  return stopRequested_ && std::chrono::steady_clock::now() >= drainDeadline_;
}

bool CLogDb::DrainExpired() const {
  // Checked before every item: no lock until Stop has been asked for.
  if (!stopping_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(stopMutex_);
  return DrainExpiredLocked();
}

bool CLogDb::PauseBeforeRetry(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  auto until = std::chrono::steady_clock::now() + pause;
  if (stopRequested_ && drainDeadline_ < until) until = drainDeadline_;
  stopSignal_.wait_until(lock, until, [&] { return DrainExpiredLocked(); });
  return !DrainExpiredLocked();
}

bool CLogDb::OpenDayForItem(const CALTIME& date, bool dateChanged) {
  if (dayOpen_ && !dateChanged) return true;
  Close(kWriterSlot);
  dayOpen_ = false;
  openDate_ = date;
  char path[kPathSize];
  if (!DayFilePath(date, path)) return false;
  // A missing file is created only for the date of an item in hand; the
  // template is never copied over an existing day file.
  if (!platform::Exists(path) && CreateDayFile(date) == 0) return false;
  if (Open(kWriterSlot, date) == 0) return false;
  if (Prepare(kWriterSlot) == 0) {
    Close(kWriterSlot);
    return false;
  }
  dayOpen_ = true;
  return true;
}

void CLogDb::WriterMain() {
  startGate_.acquire();

  // The starting day file is opened once; if that fails the first item
  // opens (and, when missing, creates) the file of its own date.
  CALTIME start{};
  _host_time_NowLocal(&start, 0);
  openDate_ = start;
  if (Open(kWriterSlot, start) != 0) {
    if (Prepare(kWriterSlot) != 0) {
      dayOpen_ = true;
    } else {
      Close(kWriterSlot);
    }
  }

  long discarded = 0;
  for (;;) {
    CLogQueue::TakeResult taken = queue_->Take();
    if (taken.outcome == CLogQueue::TakeOutcome::kStopped) {
      // A wait woken by Stop answers at once, even when a commit signalled
      // just before it: look once more. Once stopped, Take never waits, so
      // this either hands out that cell or ends the loop.
      taken = queue_->Take();
    }
    if (taken.outcome != CLogQueue::TakeOutcome::kCell) break;
    DB_LOG_ITEM item;
    std::memcpy(&item, taken.payload, sizeof item);

    if (DrainExpired()) {
      ++discarded;
      queue_->Release();
      continue;
    }

    CALTIME date{};
    _host_time_ToLocal(&item.logTime, 0, &date);
    bool changed = !SameDay(date, openDate_);
    bool ready = OpenDayForItem(date, changed);
    if (!ready) {
      // Hold the item and retry; one trace line for the whole episode.
      char path[kPathSize];
      if (!DayFilePath(date, path)) std::strcpy(path, "(path too long)");
      _host_util_Trace("Day file %s unavailable, log item held until it can be written\r\n",
                       path);
      auto pause = std::chrono::milliseconds(10);
      while (!ready) {
        if (!PauseBeforeRetry(pause)) break;
        pause = std::min(pause * 2, kMaxRetryPause);
        ready = OpenDayForItem(date, true);
      }
      if (!ready) {
        ++discarded;
        queue_->Release();
        continue;
      }
    }
    if (InsertItem(item) == 0) _host_util_Trace("DBInsert Fail...\r\n");
    queue_->Release();
  }

  Close(kWriterSlot);
  dayOpen_ = false;
  if (discarded > 0) {
    _host_util_Trace("%ld queued log items discarded at exit\r\n", discarded);
  }
}

}  // namespace db_utils
