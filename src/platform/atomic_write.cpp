/*
 * Both writers check their arguments, fill and sync a temporary file, and only then place it at
 * the path; they differ in the placing call alone.
 */
#include "platform/atomic_write.h"

#include <cerrno>

#include "platform/sibling_temp_file.h"

namespace db_utils::platform {

namespace {

// The file written aside and synced; ok() false (errno set) when it is not.
bool WriteAside(SiblingTempFile& temp, const void* bytes, std::size_t size) {
  // Each step runs only if the one before succeeded, so a partly written or unsynced file is never
  // placed.
  return temp.ok() && temp.WriteAll(bytes, size) && temp.SyncAndClose();
}

// Null bytes pass only with size 0, meaning an empty file; null with size 5 fails with EINVAL.
bool ValidArguments(const char* path, const void* bytes, std::size_t size) {
  if (path != nullptr && (bytes != nullptr || size == 0)) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

bool WriteFileNoReplace(const char* path, const void* bytes, std::size_t size, mode_t mode) {
  if (!ValidArguments(path, bytes, size)) return false;
  SiblingTempFile temp(path, mode);
  return WriteAside(temp, bytes, size) && temp.PlaceNoReplace(path);
}

bool WriteFileReplace(const char* path, const void* bytes, std::size_t size, mode_t mode) {
  if (!ValidArguments(path, bytes, size)) return false;
  // Constructed after the check, so a null path never reaches it.
  SiblingTempFile temp(path, mode);
  return WriteAside(temp, bytes, size) && temp.PlaceReplace(path);
}

}  // namespace db_utils::platform
