/*
 * Tries three ways to rename without replacing, from renameat2 through link to plain rename.
 */
#include "platform/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace db_utils::platform {

bool RenameNoReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // Any other error, EEXIST included, is a real answer and ends here.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (::link(from, to) == 0) {
    // Both names reach the file now; the old one just goes.
    int saved = errno;
    ::unlink(from);
    errno = saved;
    return true;
  }
  struct stat st {};
  // link reports EPERM for a folder, but also on file systems without hard links, so lstat must
  // confirm a folder before the plain rename.
  if (errno != EPERM || ::lstat(from, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from, to) == 0;
}

}  // namespace db_utils::platform
