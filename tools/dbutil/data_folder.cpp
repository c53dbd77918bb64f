#include "data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db_utils/host_services.h"
#include "environment.h"
#include "frame/database_paths.h"
#include "frame/text_buffer.h"
#include "master_key_path.h"
#include "tool_error.h"
#include "user/key_file.h"

namespace dbutil {
namespace {

// stat follows symbolic links, so a link to a directory counts as a folder. Any failure of stat,
// not only a missing path, gives false.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void TooLong(const char* what) {
  throw ToolError(fmt::format("the path of {} in the data directory is longer than {} bytes; "
                              "choose a shorter --data-dir",
                              what, db_utils::kPathSize - 1));
}

}  // namespace

void RequireDataFolder() {
  const std::string data = DataDir();
  if (!IsFolder(data)) {
    throw ToolError(fmt::format(
        "there is no data folder {}; give the host's data directory with --data-dir", data));
  }
  if (!IsFolder(LogDir())) {
    throw ToolError(fmt::format("{} is not a data folder of the host: it has no Log folder; "
                                "give the host's data directory with --data-dir",
                                data));
  }
}

void RequireStoreFile(const std::string& path) {
  // F_OK asks only whether the file exists; one that exists but may not be read passes.
  if (::access(path.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format(
        "there is no {}: the host has not started on this data folder yet", path));
  }
}

std::string UserDatabasePath() {
  char path[db_utils::kPathSize];
  if (!db_utils::ComposeUserDatabasePath(path, sizeof path, _host_path_Data())) {
    TooLong("user.mdb");
  }
  return path;
}

std::string MarkDatabasePath() {
  char path[db_utils::kPathSize];
  if (!db_utils::ComposeMarkDatabasePath(path, sizeof path, _host_path_Data())) {
    TooLong("mark.mdb");
  }
  return path;
}

std::string KeyFolder() {
  char folder[db_utils::kPathSize];
  if (!db_utils::ComposeKeyFolder(folder, sizeof folder)) TooLong("the key folder");
  return folder;
}

// The host's rule, not one of the library's, so PathIn and its length check play no part.
std::string MasterKeyFile() { return db_host::MasterKeyPath(DataDir()); }

}  // namespace dbutil
