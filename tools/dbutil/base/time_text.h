// Dates and times as the operator types and reads them, in local time.
// A STAMP64 is microseconds since 1970-01-01 00:00 UTC.
//
// "Now" is taken once per command (CommandNow), so that "today", "-2h" and
// the purge forecast of one command all refer to the same moment; only a
// command that runs on (log follow) asks the clock again (NowStamp).
//
// Thread-safety: every function may be called from any thread (localtime_r
// and mktime read the time zone, which dbutil never changes; CommandNow is
// taken under a static guard).
#pragma once

#include <compare>
#include <optional>
#include <string>

#include "db_utils/db_utils.h"

namespace dbutil {

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const Date&) const = default;
};

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool hasSeconds = false;
};

// "YYYY-MM-DD" of a day that can have a day file (db_utils::IsDayFileDate:
// 0001-01-01 to 9999-12-31, a day of the calendar), else nullopt.
std::optional<Date> ParseDate(const std::string& text);
// "HH:MM" or "HH:MM:SS", else nullopt.
std::optional<ClockTime> ParseClock(const std::string& text);

STAMP64 NowStamp();    // the clock, every call
STAMP64 CommandNow();  // the clock at the first call, the same ever after
Date Today();          // the local date of CommandNow

Date DateOfStamp(STAMP64 stamp);
Date AddDays(const Date& date, int days);
CALTIME ToCalTime(const Date& date);
std::string DateText(const Date& date);  // YYYY-MM-DD

// The first microsecond of the clock time on that local day.
STAMP64 LocalStamp(const Date& date, const ClockTime& clock);
// The last microsecond that the clock time names: HH:MM:59.999999 without
// seconds, HH:MM:SS.999999 with them, so an upper bound includes it.
STAMP64 LocalStampEnd(const Date& date, const ClockTime& clock);

// The times an operator reads and writes are local, or UTC after
// ShowTimesInUtc(true) (--utc): the texts of LocalTimeText, ClockText and
// DateTimeText, and the times that ParsePointInTime reads. A day file's
// date is the host's local day either way (DateOfStamp, LocalStamp).
void ShowTimesInUtc(bool utc);
bool TimesInUtc();

// The clock time on that day in the zone of the text; with endOfUnit its
// last microsecond (as LocalStampEnd).
STAMP64 TextStampOfDay(const Date& date, const ClockTime& clock, bool endOfUnit);
// The date of the stamp in the zone of the text.
Date TextDateOfStamp(STAMP64 stamp);

// A point in time as the operator writes one, as journalctl reads them:
//   now
//   today, yesterday, tomorrow   the day, or "yesterday 08:00" a time of it
//   HH:MM[:SS]                   today at that time
//   YYYY-MM-DD                   that day
//   YYYY-MM-DD HH:MM[:SS], ...T...
//   YYYY-MM                      that month
//   @SECONDS[.FRACTION]          seconds since 1970 UTC
//   -N unit, "N unit ago"        that long before now (-2h, -14d, "2 hours
//                                ago"; units s, m/min, h, d, w and their
//                                words)
// endOfUnit picks the last microsecond of what the text names (the whole
// day, month, minute or second).
std::optional<STAMP64> ParsePointInTime(const std::string& text, bool endOfUnit);
// The forms ParsePointInTime takes, for messages.
extern const char* const kPointInTimeForms;
// ParsePointInTime of an option's value; UsageError naming the option and
// the forms when the text is none of them.
STAMP64 RequirePointInTime(const std::string& text, const char* option, bool endOfUnit);

// Local time (UTC under --utc) with its UTC offset:
//   kReadable  2026-03-04 08:01:00.000 +01:00   (tables)
//   kIso       2026-03-04T08:01:00.000000+01:00 (CSV, JSON; RFC 3339)
enum class TimeStyle { kReadable, kIso };
std::string LocalTimeText(STAMP64 stamp, TimeStyle style);
// LocalTimeText(stamp, kIso) appended to out, for every row of a stream.
void AppendIsoTimeText(std::string& out, STAMP64 stamp);

std::string ClockText(STAMP64 stamp);     // HH:MM:SS.mmm local
std::string DateTimeText(STAMP64 stamp);  // YYYY-MM-DD HH:MM:SS.mmm local

}  // namespace dbutil
