#include "reading/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "frame/database_paths.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "mark/mark_database.h"
#include "master_key_path.h"
#include "reading/environment.h"
#include "user/account_database.h"
#include "user/key_file.h"

namespace dbutil {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path in a data folder by one of the library's rules; ToolError when it
// does not fit the library's path buffer.
std::string PathIn(const std::string& dataDir, const char* what,
                   bool (*compose)(const char* dir, char (&buf)[db_utils::kPathSize])) {
  char path[db_utils::kPathSize];
  if (!compose(dataDir.c_str(), path)) {
    throw ToolError(fmt::format("the path of {} in {} is longer than {} bytes; choose a "
                                "shorter --data-dir",
                                what, dataDir, db_utils::kPathSize - 1));
  }
  return path;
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
  if (::access(path.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format(
        "there is no {}: the host has not started on this data folder yet", path));
  }
}

std::string UserDatabasePathIn(const std::string& dataDir) {
  return PathIn(dataDir, db_utils::kUserDatabaseName,
                [](const char* dir, char (&buf)[db_utils::kPathSize]) {
    return db_utils::ComposeUserDatabasePath(buf, sizeof buf, dir);
  });
}

std::string MarkDatabasePathIn(const std::string& dataDir) {
  return PathIn(dataDir, db_utils::kMarkDatabaseName,
                [](const char* dir, char (&buf)[db_utils::kPathSize]) {
    return db_utils::ComposeMarkDatabasePath(buf, sizeof buf, dir);
  });
}

std::string KeyFolderOf(const std::string& dataDir) {
  return PathIn(dataDir, "the key folder", [](const char* dir, char (&buf)[db_utils::kPathSize]) {
    return db_utils::ComposeKeyFolderOf(dir, buf, sizeof buf);
  });
}

std::string LogFolderOf(const std::string& dataDir) {
  return PathIn(dataDir, "the Log folder", db_utils::ComposeLogFolderOf);
}

std::string LogTemplatePathOf(const std::string& dataDir) {
  return PathIn(dataDir, "the log template", db_utils::ComposeLogTemplatePath);
}

std::string UnmigratedFolderOf(const std::string& dataDir) {
  return PathIn(dataDir, "the unmigrated folder", db_utils::ComposeUnmigratedFolderOf);
}

std::string UserDatabasePath() { return UserDatabasePathIn(DataDir()); }
std::string MarkDatabasePath() { return MarkDatabasePathIn(DataDir()); }
std::string KeyFolder() { return KeyFolderOf(DataDir()); }

std::string MasterKeyFile() { return db_host::MasterKeyPath(DataDir()); }

}  // namespace dbutil
