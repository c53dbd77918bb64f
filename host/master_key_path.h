// Where the master key lives: the file named by DB_UTILS_MASTER_KEY_FILE,
// by default <data directory>/master.key. Header-only so that the operator
// tool names the same file as the host cipher that reads it.
//
// Thread-safety: reads the environment; call while no thread changes it.
#pragma once

#include <cstdlib>
#include <string>

namespace db_host {

inline std::string MasterKeyPath(const std::string& dataDirectory) {
  const char* path = std::getenv("DB_UTILS_MASTER_KEY_FILE");
  if (path != nullptr && path[0] != '\0') return path;
  return dataDirectory + "/master.key";
}

}  // namespace db_host
