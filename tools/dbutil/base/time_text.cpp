#include "base/time_text.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "base/clock_fields.h"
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
  const ClockFields fields = LocalClockFields(stamp);
  return Date{fields.year, fields.month, fields.day};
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

namespace {

tm CalendarFields(const Date& date, const ClockTime& clock) {
  tm fields{};
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = clock.hour;
  fields.tm_min = clock.minute;
  fields.tm_sec = clock.second;
  fields.tm_isdst = -1;
  return fields;
}

}  // namespace

STAMP64 LocalStamp(const Date& date, const ClockTime& clock) {
  tm fields = CalendarFields(date, clock);
  return static_cast<STAMP64>(mktime(&fields)) * kMicros;
}

STAMP64 LocalStampEnd(const Date& date, const ClockTime& clock) {
  const STAMP64 span = clock.hasSeconds ? kMicros : 60 * kMicros;
  return LocalStamp(date, clock) + span - 1;
}

const char* const kPointInTimeForms =
    "now, today, yesterday, tomorrow (each with HH:MM[:SS] after it if you like), HH:MM[:SS], "
    "YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\", YYYY-MM (a month), @SECONDS since 1970, or a time "
    "before now such as -30m, -2h, -14d, \"2 hours ago\"";

namespace {

std::atomic<bool> g_utc{false};

// The calendar of the text: local, or UTC under --utc.
ClockFields TextFields(STAMP64 stamp) {
  return g_utc.load(std::memory_order_relaxed) ? UtcClockFields(stamp) : LocalClockFields(stamp);
}

STAMP64 TextStamp(const Date& date, const ClockTime& clock) {
  if (!g_utc.load(std::memory_order_relaxed)) return LocalStamp(date, clock);
  tm fields = CalendarFields(date, clock);
  return static_cast<STAMP64>(timegm(&fields)) * kMicros;
}

// The first microsecond of the clock time, or with endOfUnit the last one
// that it names (its whole minute, or its second).
STAMP64 TextBound(const Date& date, const ClockTime& clock, bool endOfUnit) {
  const STAMP64 start = TextStamp(date, clock);
  if (!endOfUnit) return start;
  return start + (clock.hasSeconds ? kMicros : 60 * kMicros) - 1;
}

STAMP64 DayBound(const Date& date, bool endOfUnit) {
  return TextBound(date, endOfUnit ? ClockTime{23, 59, 59, true} : ClockTime{}, endOfUnit);
}

Date TextToday() {
  const ClockFields now = TextFields(CommandNow());
  return Date{now.year, now.month, now.day};
}

// A unit of time by the names journalctl and people use for it.
std::optional<STAMP64> UnitNamed(const std::string& name) {
  struct Unit {
    const char* names[5];
    STAMP64 micros;
  };
  static const Unit kUnits[] = {
      {{"s", "sec", "secs", "second", "seconds"}, kMicros},
      {{"m", "min", "mins", "minute", "minutes"}, 60 * kMicros},
      {{"h", "hr", "hour", "hours", nullptr}, 3600 * kMicros},
      {{"d", "day", "days", nullptr, nullptr}, 86400 * kMicros},
      {{"w", "week", "weeks", nullptr, nullptr}, 7 * 86400 * kMicros},
  };
  for (const Unit& unit : kUnits) {
    for (const char* known : unit.names) {
      if (known != nullptr && name == known) return unit.micros;
    }
  }
  return std::nullopt;
}

// "N unit" or "Nunit" as a span of time; nullopt for any other text.
std::optional<STAMP64> ParseSpan(const std::string& text) {
  size_t i = 0;
  STAMP64 count = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    count = count * 10 + (text[i] - '0');
    if (count > 1000000) return std::nullopt;  // far before any day file
    ++i;
  }
  if (i == 0) return std::nullopt;
  if (i < text.size() && text[i] == ' ') ++i;
  const auto unit = UnitNamed(text.substr(i));
  if (!unit) return std::nullopt;
  return count * *unit;
}

// That long before now: "-2h", "-30 min", "2 hours ago", "15m ago".
std::optional<STAMP64> ParseAgo(const std::string& text) {
  std::optional<STAMP64> span;
  const std::string ago = " ago";
  if (text.size() > 1 && text[0] == '-') {
    span = ParseSpan(text.substr(1));
  } else if (text.size() > ago.size() && text.compare(text.size() - ago.size(), ago.size(), ago) == 0) {
    span = ParseSpan(text.substr(0, text.size() - ago.size()));
  }
  if (!span) return std::nullopt;
  return CommandNow() - *span;
}

// "@1767225600" or "@1767225600.25": seconds since 1970 UTC.
std::optional<STAMP64> ParseEpoch(const std::string& text) {
  if (text.size() < 2 || text[0] != '@') return std::nullopt;
  STAMP64 seconds = 0;
  size_t i = 1;
  for (; i < text.size() && text[i] != '.'; ++i) {
    if (text[i] < '0' || text[i] > '9' || seconds > 100000000000LL) return std::nullopt;
    seconds = seconds * 10 + (text[i] - '0');
  }
  if (i == 1) return std::nullopt;
  STAMP64 micros = 0;
  if (i < text.size()) {  // the fraction, to the microsecond
    STAMP64 scale = kMicros / 10;
    if (i + 1 == text.size()) return std::nullopt;
    for (++i; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      micros += (text[i] - '0') * scale;
    }
  }
  return seconds * kMicros + micros;
}

// "YYYY-MM": the month's first microsecond, or its last.
std::optional<STAMP64> ParseMonth(const std::string& text, bool endOfUnit) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  const auto first = ParseDate(text + "-01");
  if (!first) return std::nullopt;
  if (!endOfUnit) return DayBound(*first, false);
  Date next = *first;
  if (++next.month > 12) next = Date{next.year + 1, 1, 1};
  return DayBound(AddDays(next, -1), true);
}

// A named day, alone or with a time of that day: "yesterday 08:00".
std::optional<STAMP64> ParseNamedDay(const std::string& text, bool endOfUnit) {
  static const std::pair<const char*, int> kDays[] = {
      {"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
  for (const auto& [name, shift] : kDays) {
    const std::string word = name;
    if (text.compare(0, word.size(), word) != 0) continue;
    const Date day = AddDays(TextToday(), shift);
    if (text.size() == word.size()) return DayBound(day, endOfUnit);
    if (text[word.size()] != ' ') continue;
    if (auto clock = ParseClock(text.substr(word.size() + 1))) {
      return TextBound(day, *clock, endOfUnit);
    }
  }
  return std::nullopt;
}

}  // namespace

void ShowTimesInUtc(bool utc) { g_utc.store(utc, std::memory_order_relaxed); }
bool TimesInUtc() { return g_utc.load(std::memory_order_relaxed); }

STAMP64 TextStampOfDay(const Date& date, const ClockTime& clock, bool endOfUnit) {
  return TextBound(date, clock, endOfUnit);
}

Date TextDateOfStamp(STAMP64 stamp) {
  const ClockFields fields = TextFields(stamp);
  return Date{fields.year, fields.month, fields.day};
}

std::optional<STAMP64> ParsePointInTime(const std::string& text, bool endOfUnit) {
  if (text == "now") return CommandNow();
  if (auto named = ParseNamedDay(text, endOfUnit)) return named;
  if (auto ago = ParseAgo(text)) return ago;
  if (auto epoch = ParseEpoch(text)) return epoch;
  if (auto clock = ParseClock(text)) return TextBound(TextToday(), *clock, endOfUnit);
  if (auto date = ParseDate(text)) return DayBound(*date, endOfUnit);
  if (auto month = ParseMonth(text, endOfUnit)) return month;
  if (text.size() > 11 && (text[10] == ' ' || text[10] == 'T')) {
    auto date = ParseDate(text.substr(0, 10));
    auto clock = ParseClock(text.substr(11));
    if (date && clock) return TextBound(*date, *clock, endOfUnit);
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
  if (style == TimeStyle::kIso) {
    std::string text;
    AppendIsoTimeText(text, stamp);
    return text;
  }
  const ClockFields f = TextFields(stamp);
  const char sign = f.offset < 0 ? '-' : '+';
  const long minutes = (f.offset < 0 ? -f.offset : f.offset) / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}{:02}:{:02}", f.year, f.month,
                     f.day, f.hour, f.minute, f.second, f.micros / 1000, sign, minutes / 60,
                     minutes % 60);
}

void AppendIsoTimeText(std::string& out, STAMP64 stamp) { AppendIsoTime(out, TextFields(stamp)); }

std::string ClockText(STAMP64 stamp) {
  const ClockFields f = TextFields(stamp);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", f.hour, f.minute, f.second, f.micros / 1000);
}

std::string DateTimeText(STAMP64 stamp) {
  const ClockFields f = TextFields(stamp);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", f.year, f.month, f.day, f.hour,
                     f.minute, f.second, f.micros / 1000);
}

STAMP64 NowStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<STAMP64>(now.tv_sec) * kMicros + now.tv_usec;
}

}  // namespace dbutil
