/*
 * Wraps flock on a folder descriptor that the object owns.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace db_utils::platform {
namespace {

bool Lock(int fd, int operation) {
  if (fd < 0) return false;
  int rc;
  do {
    // With LOCK_NB a conflicting lock fails at once; only an interrupted call is repeated.
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool FolderLock::Open(const char* folder) {
  Close();
  if (folder == nullptr) {
    errno = EINVAL;
    return false;
  }
  fd_ = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

void FolderLock::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
  fd_ = -1;
}

bool FolderLock::TryShared() { return Lock(fd_, LOCK_SH); }

// Called while holding the shared lock, this converts it; flock drops the old lock first, so a
// failed attempt may leave none.
bool FolderLock::TryExclusive() { return Lock(fd_, LOCK_EX); }

void FolderLock::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

}  // namespace db_utils::platform
