#include "base/clock_fields.h"

#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "platform/stamp_second.h"

namespace dbutil {
namespace {

constexpr int64_t kQuarter = 900;

int64_t FloorDiv(int64_t value, int64_t unit) {
  const int64_t quotient = value / unit;
  return quotient * unit > value ? quotient - 1 : quotient;
}

// The fields of `seconds` since 1970 read as a UTC clock (days to civil
// date after Howard Hinnant's algorithm, valid for every year here).
ClockFields FieldsOf(int64_t seconds, int micros, long offset) {
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t inDay = seconds - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  ClockFields fields;
  fields.year = static_cast<int>(year);
  fields.month = static_cast<int>(month);
  fields.day = static_cast<int>(day);
  fields.hour = static_cast<int>(inDay / 3600);
  fields.minute = static_cast<int>(inDay / 60 % 60);
  fields.second = static_cast<int>(inDay % 60);
  fields.micros = micros;
  fields.offset = offset;
  return fields;
}

}  // namespace

long LocalOffsetAt(int64_t seconds) {
  // The zone is read once per process (tzset by the first localtime_r); a
  // cached quarter hour stays right while the process runs.
  thread_local int64_t cachedQuarter = INT64_MIN;
  thread_local long cachedOffset = 0;
  const int64_t quarter = FloorDiv(seconds, kQuarter);
  if (quarter != cachedQuarter) {
    const time_t at = static_cast<time_t>(quarter * kQuarter);
    tm fields{};
    localtime_r(&at, &fields);
    cachedOffset = fields.tm_gmtoff;
    cachedQuarter = quarter;
  }
  return cachedOffset;
}

ClockFields LocalClockFields(int64_t stamp) {
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  const long offset = LocalOffsetAt(split.second);
  return FieldsOf(split.second + offset, static_cast<int>(split.micros), offset);
}

namespace {

// The number in `width` digits, zero-padded (0 <= value < 10^width).
void AppendDigits(std::string& out, long value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

void AppendIsoTime(std::string& out, const ClockFields& f) {
  if (f.year < 0 || f.year > 9999) {  // a stamp no clock of the host gives: written all the same
    const long minutes = (f.offset < 0 ? -f.offset : f.offset) / 60;
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}",
                   f.year, f.month, f.day, f.hour, f.minute, f.second, f.micros,
                   f.offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return;
  }
  AppendDigits(out, f.year, 4);
  out += '-';
  AppendDigits(out, f.month, 2);
  out += '-';
  AppendDigits(out, f.day, 2);
  out += 'T';
  AppendDigits(out, f.hour, 2);
  out += ':';
  AppendDigits(out, f.minute, 2);
  out += ':';
  AppendDigits(out, f.second, 2);
  out += '.';
  AppendDigits(out, f.micros, 6);
  out += f.offset < 0 ? '-' : '+';
  const long minutes = (f.offset < 0 ? -f.offset : f.offset) / 60;
  AppendDigits(out, minutes / 60, 2);
  out += ':';
  AppendDigits(out, minutes % 60, 2);
}

ClockFields UtcClockFields(int64_t stamp) {
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  return FieldsOf(split.second, static_cast<int>(split.micros), 0);
}

}  // namespace dbutil
