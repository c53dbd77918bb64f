#include "log/forced_write_gate.h"

#include <thread>

#include "frame/text_buffer.h"
#include "log/day_files.h"

namespace db_utils {
namespace {

// The writer holds the folder exclusively only for the instant it looks for
// marks; a mark waits that instant out, for at most this long.
constexpr std::chrono::milliseconds kMarkPatience{5};
constexpr std::chrono::microseconds kPoll{100};

bool OpenLogFolder(platform::FolderLock& lock) {
  char folder[kPathSize];
  return LogFolderPath(folder) && lock.Open(folder);
}

}  // namespace

ForcedWriteMark::ForcedWriteMark() {
  if (!OpenLogFolder(lock_)) return;
  const auto until = std::chrono::steady_clock::now() + kMarkPatience;
  while (!lock_.TryShared()) {
    if (std::chrono::steady_clock::now() >= until) {
      lock_.Close();  // unmarked: the busy timeout still applies
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool ForcedWriteWatch::Open() { return OpenLogFolder(lock_); }

void ForcedWriteWatch::LetForcedWritesIn() {
  if (!lock_.IsOpen()) return;
  // The exclusive lock is only granted while no mark is held; it is given
  // back at once, so a mark that comes now waits an instant at most.
  if (lock_.TryExclusive()) {
    lock_.Unlock();
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kForcedWriteYieldLimit;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPoll);
    if (lock_.TryExclusive()) {
      lock_.Unlock();
      return;
    }
  }
}

}  // namespace db_utils
