/*
 * Hands the command line's settings to the host services through the process environment, and
 * derives the data and log folders from what those services then report.
 */
#include "reading/environment.h"

#include <cstdlib>

#include "db_utils/host_services.h"
#include "reading/data_folder.h"

namespace dbutil {
namespace {

void SetIfGiven(const char* name, const std::string& value) {
  // An empty option leaves an inherited variable in force.
  if (!value.empty()) setenv(name, value.c_str(), 1);
}

}  // namespace

void ApplySettings(const GlobalOptions& options) {
  SetIfGiven("DB_UTILS_DATA_DIR", options.dataDir);
  SetIfGiven("DB_UTILS_DEFAULT_DIR", options.defaultDir);
  SetIfGiven("DB_UTILS_TRACE", options.traceFile);
}

std::string DataDir() {
  const char* data = _host_path_Data();
  return data != nullptr ? data : "";
}

std::string LogDir() { return LogFolderOf(DataDir()); }

}  // namespace dbutil
