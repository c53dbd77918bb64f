// The host-service settings that the library and libhost_services.so read
// from the environment, and the paths dbutil derives from them.
//
// Thread-safety: ApplySettings changes the process environment and must run
// before any other thread exists and before the library is used.
#pragma once

#include <string>

namespace dbutil {

struct GlobalOptions {
  std::string dataDir;     // --data-dir: DB_UTILS_DATA_DIR
  std::string defaultDir;  // --default-dir: DB_UTILS_DEFAULT_DIR
  std::string traceFile;   // --trace: DB_UTILS_TRACE
};

// Sets the variables named by the options. Nothing else is chosen for the
// host: the driver comes from the system's registration (or ODBCSYSINI),
// the templates from the host services.
void ApplySettings(const GlobalOptions& options);

// The data directory as the library sees it (_host_path_Data).
std::string DataDir();
// The data directory's Log folder by the library's rule (data_folder.h,
// with the other paths of a data folder).
std::string LogDir();

}  // namespace dbutil
