// Where the master key lives: the file named by DB_UTILS_MASTER_KEY_FILE,
// by default "master.key" in the data directory. Header-only so that the
// operator tool (and a copy it makes of a data folder) names the same file
// as the host cipher that reads it.
//
// Thread-safety: reads the environment; call while no thread changes it.
#pragma once

#include <cstdlib>
#include <string>

namespace db_host {

// The master key's place in a data folder when no setting names another.
inline std::string DefaultMasterKeyPath(const std::string& dataDirectory) {
  return dataDirectory + "/master.key";
}

inline std::string MasterKeyPath(const std::string& dataDirectory) {
  const char* path = std::getenv("DB_UTILS_MASTER_KEY_FILE");
  if (path != nullptr && path[0] != '\0') return path;
  return DefaultMasterKeyPath(dataDirectory);
}

}  // namespace db_host
