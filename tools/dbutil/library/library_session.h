// The library's lifetime for one command: _db_utils_Init at construction,
// _db_utils_Exit (which drains the log queue) at destruction.
//
// Thread-safety: one session per process at a time, created and destroyed on
// the main thread while no other thread calls the library.
#pragma once

#include "db_utils/db_utils.h"

namespace dbutil {

class LibrarySession {
 public:
  // Init's result is kept, not judged: a store that failed to start makes
  // its own exports answer 0, which the command reports in its own words.
  LibrarySession() : allStores_(_db_utils_Init() == 1) {}
  ~LibrarySession() { _db_utils_Exit(); }
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  bool allStores() const { return allStores_; }

 private:
  bool allStores_;
};

}  // namespace dbutil
