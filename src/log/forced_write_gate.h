// Forced writes and the writer thread take turns on the day files.
//
// A forced write inserts through a connection of its own and so competes
// with the writer for the day file's write lock. Under load the writer holds
// that lock almost all the time (one batch after another), and a forced write
// that only retries on "busy" could wait long or fail after the busy timeout.
// So a forced write marks itself waiting while its insert runs
// (ForcedWriteMark: a shared lock on the Log folder), and the writer, before
// each batch, lets every marked write go first (ForcedWriteWatch): it starts
// the batch once no mark is held, or after kForcedWriteYieldLimit at most, so
// a stream of forced writes cannot stop the log either. The mark is a lock on
// the folder, so it works between processes too: `dbutil log write --forced`
// marks the same folder as a forced write inside the host.
//
// Without the mark (the folder cannot be opened or locked) a forced write
// goes on unmarked and relies on the busy timeout alone.
//
// Thread-safety: each object belongs to one thread; any number of marks may
// be held at once, in any number of threads and processes.
#pragma once

#include <chrono>

#include "platform/folder_lock.h"

namespace db_utils {

// How long the writer lets marked forced writes go first before it writes
// its next batch regardless.
inline constexpr std::chrono::milliseconds kForcedWriteYieldLimit{200};

// Held by a forced write around its insert.
class ForcedWriteMark {
 public:
  ForcedWriteMark();
  ~ForcedWriteMark() = default;
  ForcedWriteMark(const ForcedWriteMark&) = delete;
  ForcedWriteMark& operator=(const ForcedWriteMark&) = delete;

 private:
  platform::FolderLock lock_;
};

// The writer's side: watches the Log folder for marks.
class ForcedWriteWatch {
 public:
  // Watches the current Log folder (opened again after a Close). False when
  // it cannot be opened; LetForcedWritesIn then returns at once.
  bool Open();
  void Close() { lock_.Close(); }

  // Returns once no forced write is marked (at once when none is), or after
  // kForcedWriteYieldLimit.
  void LetForcedWritesIn();

 private:
  platform::FolderLock lock_;
};

}  // namespace db_utils
