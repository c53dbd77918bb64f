// Dates and times as the operator types and reads them, in local time.
// A STAMP64 is microseconds since 1970-01-01 00:00 UTC.
//
// Thread-safety: every function may be called from any thread (localtime_r
// and mktime read the time zone, which dbutil never changes).
#pragma once

#include <optional>
#include <string>

#include "db_utils/db_utils.h"

namespace dbutil {

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool hasSeconds = false;
};

// "YYYY-MM-DD" of a day that exists, else nullopt.
std::optional<Date> ParseDate(const std::string& text);
// "HH:MM" or "HH:MM:SS", else nullopt.
std::optional<ClockTime> ParseClock(const std::string& text);

Date Today();
Date DateOfStamp(STAMP64 stamp);
CALTIME ToCalTime(const Date& date);
std::string DateText(const Date& date);  // YYYY-MM-DD

// The first microsecond of the clock time on that local day.
STAMP64 LocalStamp(const Date& date, const ClockTime& clock);
// The last microsecond that the clock time names: HH:MM:59.999999 without
// seconds, HH:MM:SS.999999 with them, so a --to bound includes it.
STAMP64 LocalStampEnd(const Date& date, const ClockTime& clock);

// A point in time given as "now", "HH:MM[:SS]" (today), "YYYY-MM-DD" (its
// midnight), or "YYYY-MM-DD HH:MM[:SS]" / "YYYY-MM-DDTHH:MM[:SS]".
// endOfUnit picks the last microsecond of what the text names.
std::optional<STAMP64> ParsePointInTime(const std::string& text, bool endOfUnit);

std::string ClockText(STAMP64 stamp);     // HH:MM:SS.mmm local
std::string DateTimeText(STAMP64 stamp);  // YYYY-MM-DD HH:MM:SS.mmm local

STAMP64 NowStamp();

}  // namespace dbutil
