// A STAMP64 taken apart into calendar and clock fields, fast enough for
// every row of a month of log: the time zone is asked (localtime_r) once per
// quarter hour of stamps, and the fields are computed from the offset.
// Offsets change only at whole quarter hours (every zone since 1972 keeps
// its offsets and changes in multiples of 15 minutes), so one answer holds
// for the whole quarter hour it was asked for.
//
// Thread-safety: any thread; the cache of the last quarter hour is per
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace dbutil {

struct ClockFields {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int micros = 0;
  long offset = 0;  // seconds east of UTC
};

// The local UTC offset in force at that second since 1970.
long LocalOffsetAt(int64_t seconds);

// The local fields of a stamp (microseconds since 1970 UTC).
ClockFields LocalClockFields(int64_t stamp);
// The fields of a stamp in UTC.
ClockFields UtcClockFields(int64_t stamp);

// RFC 3339 with microseconds and the offset, "2026-03-04T08:01:00.000000+01:00",
// appended to out (by hand: it is written for every row of a stream).
void AppendIsoTime(std::string& out, const ClockFields& fields);

}  // namespace dbutil
