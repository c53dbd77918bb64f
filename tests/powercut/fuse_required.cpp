/*
 * Makes a missing FUSE fatal only when the variable is exactly "1".
 */
#include "fuse_required.h"

#include <cstdlib>
#include <cstring>

namespace powercut {

bool FuseRequired() {
  const char* value = std::getenv("DB_UTILS_REQUIRE_FUSE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace powercut
