// Built in place of the power-cut tests when libfuse3 was not found: says
// so instead of leaving them out silently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(PowerCut, NeedsLibfuse3) {
  const char* required = std::getenv("DB_UTILS_REQUIRE_FUSE");
  if (required != nullptr && std::strcmp(required, "1") == 0) {
    FAIL() << "the power-cut tests were not built: libfuse3 (libfuse3-dev) was not found";
  }
  GTEST_SKIP() << "the power-cut tests were not built: libfuse3 (libfuse3-dev) was not found";
}
