// A time stamp as the system's calendar functions take it: the whole second
// (a time_t count since 1970-01-01 00:00 UTC) and the microseconds within
// it. Stamps (STAMP64) count microseconds since that moment; a stamp before
// 1970 belongs to the second that begins at or before it, so the
// microseconds within the second are never negative. Header-only, so that
// the time service, the library and the operator tool split a stamp alike.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace db_utils::platform {

inline constexpr int64_t kStampsPerSecond = 1000000;

struct StampSecond {
  int64_t second;  // floor(stamp / kStampsPerSecond)
  int64_t micros;  // 0 .. kStampsPerSecond - 1
};

constexpr StampSecond SplitStamp(int64_t stamp) {
  int64_t second = stamp / kStampsPerSecond;
  int64_t micros = stamp % kStampsPerSecond;
  if (micros < 0) {
    micros += kStampsPerSecond;
    --second;
  }
  return StampSecond{second, micros};
}

static_assert(SplitStamp(-1).second == -1 && SplitStamp(-1).micros == 999999);
static_assert(SplitStamp(INT64_MIN).micros >= 0);

}  // namespace db_utils::platform
