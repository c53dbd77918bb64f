#include "environment.h"

#include <sys/stat.h>

#include <cstdlib>

#include "db_utils/host_services.h"
#include "data_folder.h"

namespace dbutil {
namespace {

bool IsDirectory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty value leaves an inherited variable standing; a given one replaces it.
void SetIfGiven(const char* name, const std::string& value) {
  if (!value.empty()) setenv(name, value.c_str(), 1);
}

void SetIfUnset(const char* name, const char* fallback) {
  const char* current = std::getenv(name);
  if ((current == nullptr || current[0] == '\0') && IsDirectory(fallback)) {
    setenv(name, fallback, 1);
  }
}

}  // namespace

void ApplySettings(const GlobalOptions& options) {
  SetIfGiven("DB_UTILS_DATA_DIR", options.dataDir);
  SetIfGiven("DB_UTILS_DEFAULT_DIR", options.defaultDir);
  SetIfGiven("DB_UTILS_TRACE", options.traceFile);
  SetIfUnset("ODBCSYSINI", DB_UTILS_BUILD_ETC_DIR);
  SetIfUnset("DB_UTILS_DEFAULT_DIR", DB_UTILS_BUILD_DEFAULT_DIR);
}

std::string DataDir() {
  const char* data = _host_path_Data();
  return data != nullptr ? data : "";
}

std::string LogDir() { return LogFolderOf(DataDir()); }

}  // namespace dbutil
