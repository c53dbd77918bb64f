// Where the master key lives, and what a master key file is: the file named
// by DB_UTILS_MASTER_KEY_FILE, by default "master.key" in the data
// directory, a regular file of exactly kMasterKeyBytes bytes. Header-only so
// that the operator tool (and a copy it makes of a data folder) names and
// judges the same file as the host cipher that reads it.
//
// Thread-safety: reads the environment; call while no thread changes it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace db_host {

constexpr size_t kMasterKeyBytes = 32;

// The master key's place in a data folder when no setting names another.
inline std::string DefaultMasterKeyPath(const std::string& dataDirectory) {
  return dataDirectory + "/master.key";
}

// The path that DB_UTILS_MASTER_KEY_FILE names; null when it names none.
inline const char* MasterKeySetting() {
  const char* path = std::getenv("DB_UTILS_MASTER_KEY_FILE");
  return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

inline std::string MasterKeyPath(const std::string& dataDirectory) {
  if (const char* path = MasterKeySetting()) return path;
  return DefaultMasterKeyPath(dataDirectory);
}

// Whether a file's status is that of a master key file; any other file at
// the path (of another size, a folder) is refused, never replaced.
inline bool IsMasterKeyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kMasterKeyBytes);
}

}  // namespace db_host
