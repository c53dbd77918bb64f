// An advisory lock on a folder, shared or exclusive, between the threads and
// processes that lock the same folder (flock on a descriptor of the folder).
//
// Each FolderLock opens the folder itself, so two FolderLocks of one process
// conflict exactly as two processes do. The lock is only a signal between
// cooperating parties: it guards nothing in the folder, and it does not touch
// the locks a database engine takes on the files inside. It goes when the
// FolderLock closes, also when the process ends in any way.
//
// Thread-safety: one FolderLock per thread; any number of them may lock the
// same folder at once.
#pragma once

namespace db_utils::platform {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Close(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Opens the folder (dropping any earlier one and its lock). False with
  // errno set when it cannot be opened as a folder.
  bool Open(const char* folder);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Takes the lock without waiting: false when another holder's lock is in
  // the way (or the folder is not open). A shared lock admits other shared
  // ones; an exclusive one admits none.
  bool TryShared();
  bool TryExclusive();
  // Gives the lock back; harmless when none is held.
  void Unlock();

 private:
  int fd_ = -1;
};

}  // namespace db_utils::platform
