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

// Calls attempt() until it succeeds, polling, for at most patience; true
// once it succeeded.
template <class Attempt>
bool RetryFor(std::chrono::steady_clock::duration patience, Attempt attempt) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!attempt()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

ForcedWriteMark::ForcedWriteMark() {
  if (!OpenLogFolder(lock_)) return;
  if (!RetryFor(kMarkPatience, [this] { return lock_.TryShared(); })) {
    lock_.Close();  // unmarked: the busy timeout still applies
  }
}

bool ForcedWriteWatch::Open() { return OpenLogFolder(lock_); }

void ForcedWriteWatch::LetForcedWritesIn() {
  if (!lock_.IsOpen()) return;
  // The exclusive lock is only granted while no mark is held; it is given
  // back at once, so a mark that comes now waits an instant at most.
  if (RetryFor(kForcedWriteYieldLimit, [this] { return lock_.TryExclusive(); })) lock_.Unlock();
}

}  // namespace db_utils
