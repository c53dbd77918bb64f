/*
 * Joins a directory and a fixed database name with a slash; a null directory is refused before
 * formatting, which leaves the buffer untouched.
 */
#include "frame/database_paths.h"

#include "frame/text_buffer.h"
#include "mark/mark_database.h"
#include "user/account_database.h"

namespace db_utils {

bool ComposeUserDatabasePath(char* buf, std::size_t size, const char* dir) {
  return dir != nullptr && FormatText(buf, size, "%s/%s", dir, kUserDatabaseName);
}

bool ComposeMarkDatabasePath(char* buf, std::size_t size, const char* dir) {
  return dir != nullptr && FormatText(buf, size, "%s/%s", dir, kMarkDatabaseName);
}

}  // namespace db_utils
