// The initial password of the default administrator: the setting
// DB_UTILS_ADMIN_PASSWORD from the environment, "tolbe" when it is unset
// or empty, cut to the 63 bytes a password field holds.
//
// Thread-safety: reads the environment; call it while nothing changes the
// environment (it runs inside the store's start).
#pragma once

#include <cstddef>

namespace db_utils {

inline constexpr const char* kAdminPasswordSetting = "DB_UTILS_ADMIN_PASSWORD";
inline constexpr const char* kDefaultAdminPassword = "tolbe";

// Writes the password, NUL-terminated, into field[64].
void AdminInitialPassword(char (&field)[64]);

}  // namespace db_utils
