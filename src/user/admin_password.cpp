#include "user/admin_password.h"

#include <cstdlib>
#include <cstring>

namespace db_utils {

void AdminInitialPassword(char (&field)[64]) {
  const char* value = std::getenv(kAdminPasswordSetting);
  // An empty setting would provision an administrator without a password.
  if (value == nullptr || value[0] == '\0') value = kDefaultAdminPassword;
  std::size_t n = strnlen(value, sizeof field - 1);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, value, n);
}

}  // namespace db_utils
