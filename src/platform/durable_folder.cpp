/*
 * Makes new folder entries durable by an fsync on the folder that holds them.
 */
#include "platform/durable_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/folder_of.h"

namespace db_utils::platform {

bool SyncFolder(const char* folder) {
  if (folder == nullptr) {
    errno = EINVAL;
    return false;
  }
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  // close may overwrite errno, so the value from fsync is put back for the caller.
  int err = errno;
  ::close(fd);
  errno = err;
  return synced;
}

bool MakeDirectory(const char* path, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (::mkdir(path, mode) != 0) return false;
  // The parent: the folder part of path without its trailing slashes.
  std::string_view name(path);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // For "/data/new//" the loop leaves "/data/new" and "/data" is synced; with the slashes kept,
  // FolderOf would give "/data/new/", the new folder itself.
  return SyncFolder(FolderOf(name).c_str());
}

}  // namespace db_utils::platform
