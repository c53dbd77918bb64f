// Whether a power-cut test may run here, and what it does when it may not:
// it is skipped with the reason, unless DB_UTILS_REQUIRE_FUSE=1 (CI, which
// runs as root with /dev/fuse) makes a missing FUSE a failure.
//
// Thread-safety: reads the environment; call from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "power_loss_fs.h"

namespace powercut {

bool FuseRequired();

}  // namespace powercut

// In a test body (or SetUp): skips or fails when FUSE cannot be mounted.
#define POWERCUT_REQUIRE_FUSE()                                                      \
  do {                                                                               \
    const std::string powercut_why = ::powercut::PowerLossFs::Unavailable();         \
    if (!powercut_why.empty()) {                                                     \
      if (::powercut::FuseRequired()) {                                              \
        FAIL() << "FUSE is required here (DB_UTILS_REQUIRE_FUSE=1): " << powercut_why; \
      }                                                                              \
      GTEST_SKIP() << "needs a FUSE mount, which is not available: " << powercut_why; \
    }                                                                                \
  } while (0)
