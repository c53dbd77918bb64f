// The stamp (microseconds since 1970 UTC) of a local calendar time in the
// process time zone, as tests build them for items and bookmarks; and of a
// calendar time in UTC, for times that carry their own offset.
#pragma once

#include <cstdint>

namespace db_test {

int64_t StampOfLocal(int year, int month, int day, int hour = 12, int minute = 0,
                     int second = 0);
int64_t StampOfUtc(int year, int month, int day, int hour, int minute, int second);

}  // namespace db_test
