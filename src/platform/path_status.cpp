#include "platform/path_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace db_utils::platform {

bool Exists(const char* path) {
  if (path == nullptr) return false;
  struct stat st;
  return ::lstat(path, &st) == 0;
}

bool IsEnterableDirectory(const char* path) {
  if (path == nullptr) return false;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS checks the effective ids; by default the real ones would count.
  return ::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

bool MayChangeEntriesIn(const char* folder) {
  if (folder == nullptr) {
    errno = EINVAL;
    return false;
  }
  return ::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0;
}

bool NoSpaceLeftFor(const char* path) {
  struct statvfs fs;
  if (path == nullptr || ::statvfs(path, &fs) != 0) return false;
  return (::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0;
}

// out is written only after stat succeeds; a failure leaves it unchanged.
bool IdentityOf(const char* path, FileIdentity& out) {
  if (path == nullptr) return false;
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return true;
}

}  // namespace db_utils::platform
