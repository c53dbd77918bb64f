/*
 * Deletes a database with its side files, and records side-file identities so that a later cleanup
 * removes just those same files.
 */
#include "platform/database_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/database_side_files.h"

namespace db_utils::platform {

bool RemoveDatabaseFile(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return false;
  }
  if (::unlink(path) != 0 && errno != ENOENT) return false;
  // Saved so that the side-file unlinks below cannot change the errno the caller sees.
  int saved = errno;
  std::string side(path);
  const std::size_t base = side.size();
  for (const char* suffix : kDatabaseSideSuffixes) {
    // Cuts off the previous suffix: "x-wal" becomes "x" again before "-shm" is added.
    side.resize(base);
    side += suffix;
    ::unlink(side.c_str());  // absent is the usual case; failures change nothing
  }
  errno = saved;
  return true;
}

SideFiles SideFilesOf(const char* path) {
  SideFiles files;
  if (path == nullptr) return files;
  for (int i = 0; i < SideFiles::kCount; ++i) {
    // identity[i] counts only where present[i] is true; i follows the suffix order, which
    // RemoveLeftSideFiles relies on.
    files.present[i] = IdentityOf((std::string(path) + kDatabaseSideSuffixes[i]).c_str(), files.identity[i]);
  }
  return files;
}

void RemoveLeftSideFiles(const char* path, const SideFiles& had) {
  if (path == nullptr) return;
  for (int i = 0; i < SideFiles::kCount; ++i) {
    if (!had.present[i]) continue;
    const std::string side = std::string(path) + kDatabaseSideSuffixes[i];
    FileIdentity now;
    if (IdentityOf(side.c_str(), now) && now == had.identity[i]) ::unlink(side.c_str());
  }
}

}  // namespace db_utils::platform
