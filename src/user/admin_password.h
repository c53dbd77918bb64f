// The initial password of the default administrator: the setting
// DB_UTILS_ADMIN_PASSWORD from the environment, "tolbe" when it is unset
// or empty, cut to the 63 bytes a password field holds. Header-only, so that
// the demo host logs in with exactly what the library provisions.
//
// Thread-safety: reads the environment; call it while nothing changes the
// environment (it runs inside the store's start).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace db_utils {

inline constexpr const char* kAdminPasswordSetting = "DB_UTILS_ADMIN_PASSWORD";
inline constexpr const char* kDefaultAdminPassword = "tolbe";

// Writes the password, NUL-terminated, into field[64].
inline void AdminInitialPassword(char (&field)[64]) {
  const char* value = std::getenv(kAdminPasswordSetting);
  // An empty setting would provision an administrator without a password.
  if (value == nullptr || value[0] == '\0') value = kDefaultAdminPassword;
  std::size_t n = strnlen(value, sizeof field - 1);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, value, n);
}

}  // namespace db_utils
