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
  int saved = errno;
  std::string side(path);
  const std::size_t base = side.size();
  for (const char* suffix : kDatabaseSideSuffixes) {
    side.resize(base);
    side += suffix;
    ::unlink(side.c_str());  // absent is the usual case; failures change nothing
  }
  errno = saved;
  return true;
}

}  // namespace db_utils::platform
