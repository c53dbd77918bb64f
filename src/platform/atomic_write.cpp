/*
 * Bytes reach the target name only after a temporary sibling has been written, synced and closed.
 */
#include "platform/atomic_write.h"

#include <cerrno>

#include "platform/sibling_temp_file.h"

namespace db_utils::platform {

bool WriteFileNoReplace(const char* path, const void* bytes, std::size_t size, mode_t mode) {
  // Null bytes are accepted when size is 0.
  if (path == nullptr || (bytes == nullptr && size > 0)) {
    errno = EINVAL;
    return false;
  }
  SiblingTempFile temp(path, mode);
  if (!temp.ok()) return false;
  if (!temp.WriteAll(bytes, size) || !temp.SyncAndClose()) return false;
  return temp.PlaceNoReplace(path);
}

}  // namespace db_utils::platform
