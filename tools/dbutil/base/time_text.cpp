#include "base/time_text.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "log/log_titles.h"
#include "platform/stamp_second.h"

namespace dbutil {
namespace {

constexpr STAMP64 kMicros = db_utils::platform::kStampsPerSecond;

// Whole string matched by the sscanf pattern, which must end in %n.
template <class... Fields>
bool ScanWhole(const std::string& text, const char* pattern, Fields*... fields) {
  int consumed = -1;
  const int expected = static_cast<int>(sizeof...(Fields));
  return std::sscanf(text.c_str(), pattern, fields..., &consumed) == expected &&
         consumed == static_cast<int>(text.size());
}

bool AllDigitsWhereExpected(const std::string& text) {
  // sscanf's %d takes signs and blanks; an operator's date has neither.
  for (char c : text) {
    if (c == '+' || c == ' ' || c == '\t') return false;
  }
  return true;
}

// Splits a stamp into local calendar fields and the microsecond remainder.
tm LocalFields(STAMP64 stamp, int& micros) {
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  micros = static_cast<int>(split.micros);
  const time_t t = static_cast<time_t>(split.second);
  tm fields{};
  localtime_r(&t, &fields);
  return fields;
}

}  // namespace

std::optional<Date> ParseDate(const std::string& text) {
  Date date;
  if (text.size() != 10 || !AllDigitsWhereExpected(text) ||
      !ScanWhole(text, "%4d-%2d-%2d%n", &date.year, &date.month, &date.day)) {
    return std::nullopt;
  }
  // The days that name a day file, as the library has them.
  if (!db_utils::IsDayFileDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

std::optional<ClockTime> ParseClock(const std::string& text) {
  ClockTime clock;
  if (!AllDigitsWhereExpected(text)) return std::nullopt;
  if (text.size() == 8 &&
      ScanWhole(text, "%2d:%2d:%2d%n", &clock.hour, &clock.minute, &clock.second)) {
    clock.hasSeconds = true;
  } else if (!(text.size() == 5 && ScanWhole(text, "%2d:%2d%n", &clock.hour, &clock.minute))) {
    return std::nullopt;
  }
  if (clock.hour < 0 || clock.hour > 23 || clock.minute < 0 || clock.minute > 59 ||
      clock.second < 0 || clock.second > 59) {
    return std::nullopt;
  }
  return clock;
}

STAMP64 CommandNow() {
  static const STAMP64 now = NowStamp();
  return now;
}

Date Today() { return DateOfStamp(CommandNow()); }

Date AddDays(const Date& date, int days) {
  // Noon keeps a day's shift by a daylight-saving change inside the day.
  tm fields{};
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day + days;
  fields.tm_hour = 12;
  fields.tm_isdst = -1;
  mktime(&fields);
  return Date{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

Date DateOfStamp(STAMP64 stamp) {
  int micros = 0;
  const tm fields = LocalFields(stamp, micros);
  return Date{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

CALTIME ToCalTime(const Date& date) {
  CALTIME cal{};
  cal.year = static_cast<uint16_t>(date.year);
  cal.month = static_cast<uint16_t>(date.month);
  cal.day = static_cast<uint16_t>(date.day);
  return cal;
}

std::string DateText(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

STAMP64 LocalStamp(const Date& date, const ClockTime& clock) {
  tm fields{};
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = clock.hour;
  fields.tm_min = clock.minute;
  fields.tm_sec = clock.second;
  fields.tm_isdst = -1;
  return static_cast<STAMP64>(mktime(&fields)) * kMicros;
}

STAMP64 LocalStampEnd(const Date& date, const ClockTime& clock) {
  const STAMP64 span = clock.hasSeconds ? kMicros : 60 * kMicros;
  return LocalStamp(date, clock) + span - 1;
}

const char* const kPointInTimeForms =
    "now, today, yesterday, HH:MM[:SS], YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\" or a time before "
    "now such as -30m, -2h, -14d";

namespace {

// "-N" and a unit: that long before now; nullopt for any other text.
std::optional<STAMP64> ParseAgo(const std::string& text) {
  if (text.size() < 3 || text[0] != '-') return std::nullopt;
  STAMP64 unit = 0;
  switch (text.back()) {
    case 's': unit = kMicros; break;
    case 'm': unit = 60 * kMicros; break;
    case 'h': unit = 3600 * kMicros; break;
    case 'd': unit = 86400 * kMicros; break;
    case 'w': unit = 7 * 86400 * kMicros; break;
    default: return std::nullopt;
  }
  STAMP64 count = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    count = count * 10 + (text[i] - '0');
    if (count > 1000000) return std::nullopt;  // far before any day file
  }
  return CommandNow() - count * unit;
}

STAMP64 DayBound(const Date& date, bool endOfUnit) {
  return endOfUnit ? LocalStampEnd(date, ClockTime{23, 59, 59, true})
                   : LocalStamp(date, ClockTime{});
}

}  // namespace

std::optional<STAMP64> ParsePointInTime(const std::string& text, bool endOfUnit) {
  if (text == "now") return CommandNow();
  if (text == "today") return DayBound(Today(), endOfUnit);
  if (text == "yesterday") return DayBound(AddDays(Today(), -1), endOfUnit);
  if (auto ago = ParseAgo(text)) return ago;
  if (auto clock = ParseClock(text)) {
    return endOfUnit ? LocalStampEnd(Today(), *clock) : LocalStamp(Today(), *clock);
  }
  if (auto date = ParseDate(text)) return DayBound(*date, endOfUnit);
  if (text.size() > 11 && (text[10] == ' ' || text[10] == 'T')) {
    auto date = ParseDate(text.substr(0, 10));
    auto clock = ParseClock(text.substr(11));
    if (date && clock) {
      return endOfUnit ? LocalStampEnd(*date, *clock) : LocalStamp(*date, *clock);
    }
  }
  return std::nullopt;
}

STAMP64 RequirePointInTime(const std::string& text, const char* option, bool endOfUnit) {
  auto point = ParsePointInTime(text, endOfUnit);
  if (!point) {
    throw UsageError(fmt::format("{} {} is not a time; write {}", option, text,
                                 kPointInTimeForms));
  }
  return *point;
}

std::string LocalTimeText(STAMP64 stamp, TimeStyle style) {
  int micros = 0;
  const tm f = LocalFields(stamp, micros);
  const long offset = f.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  if (style == TimeStyle::kIso) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}", f.tm_year + 1900,
                       f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, micros, sign,
                       minutes / 60, minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}{:02}:{:02}", f.tm_year + 1900,
                     f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, micros / 1000, sign,
                     minutes / 60, minutes % 60);
}

std::string ClockText(STAMP64 stamp) {
  int micros = 0;
  const tm f = LocalFields(stamp, micros);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", f.tm_hour, f.tm_min, f.tm_sec, micros / 1000);
}

std::string DateTimeText(STAMP64 stamp) {
  int micros = 0;
  const tm f = LocalFields(stamp, micros);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", f.tm_year + 1900,
                     f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, micros / 1000);
}

STAMP64 NowStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<STAMP64>(now.tv_sec) * kMicros + now.tv_usec;
}

}  // namespace dbutil
