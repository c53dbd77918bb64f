/*
 * Turns date and time text into DateTimeParts and back by walking a string with one index that the
 * small readers share. A reader moves the index past what it accepts, so each parser is a chain of
 * reads that ends with two tests: the index must stand at the end of the text, and Checked must
 * accept the fields. Ranges are judged last because an AM or PM may still change the hour.
 * has_date and has_time record which halves were read, and FormatDateTime writes just those.
 */
#include "datetime_text.h"

#include <cstdio>
#include <ctime>

namespace db_odbc {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between min and max digits at text[i...] into *value.
bool Digits(std::string_view s, size_t& i, size_t min, size_t max, int* value) {
  size_t n = 0;
  int v = 0;
  while (i < s.size() && n < max && IsDigit(s[i])) {
    // Callers ask for at most four digits, so v stays far below the int limit.
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  // With too few digits *value is left alone but i has already moved, so the caller must give up
  // rather than try another form from i.
  if (n < min) return false;
  *value = v;
  return true;
}

// Moves i only on a match, so a caller can test for an optional character and go on from the same
// place when it is absent.
bool Expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

void SkipSpaces(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// hh:mm[:ss[.fffffffff]] from text[i...].
bool ReadTime(std::string_view s, size_t& i, DateTimeParts& p, bool seconds_optional) {
  if (!Digits(s, i, 1, 2, &p.hour) || !Expect(s, i, ':') || !Digits(s, i, 2, 2, &p.minute)) return false;
  p.second = 0;
  p.fraction = 0;
  if (Expect(s, i, ':')) {
    if (!Digits(s, i, 2, 2, &p.second)) return false;
    if (Expect(s, i, '.')) {
      uint32_t f = 0;
      size_t n = 0;
      while (i < s.size() && IsDigit(s[i])) {
        // Digits past the ninth are read but dropped, not rounded, which keeps f below 1000000000.
        if (n < 9) {
          f = f * 10 + static_cast<uint32_t>(s[i] - '0');
          ++n;
        }
        ++i;
      }
      if (n == 0) return false;
      // Scales to nanoseconds: ".5" leaves f = 5 and n = 1, and eight multiplications make it
      // 500000000.
      for (; n < 9; ++n) f *= 10;
      p.fraction = f;
    }
  } else if (!seconds_optional) {
    return false;
  }
  p.has_time = true;
  return true;
}

bool ReadIsoDate(std::string_view s, size_t& i, DateTimeParts& p) {
  if (!Digits(s, i, 4, 4, &p.year) || !Expect(s, i, '-') || !Digits(s, i, 1, 2, &p.month) || !Expect(s, i, '-') ||
      !Digits(s, i, 1, 2, &p.day)) {
    return false;
  }
  p.has_date = true;
  return true;
}

bool Checked(const DateTimeParts& p) {
  if (p.has_date && !ValidDate(p.year, p.month, p.day)) return false;
  if (p.has_time && !ValidTime(p.hour, p.minute, p.second, p.fraction)) return false;
  return p.has_date || p.has_time;
}

// The colon alone tells a time from a date: "9:30" has it at offset 1 and "03:04:05" at offset 2.
// At least one character must follow it.
bool LooksLikeTime(std::string_view s, size_t i) {
  // h:mm or hh:mm
  return (i + 2 < s.size() && s[i + 1] == ':') || (i + 3 < s.size() && s[i + 2] == ':');
}

}  // namespace

bool ValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  // 2000 is a leap year through the 400 rule, while 1900 keeps 28 days.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  return day <= days;
}

bool ValidTime(int hour, int minute, int second, uint32_t fraction) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         fraction < 1000000000u;
}

std::optional<DateTimeParts> ParseIsoDateTime(std::string_view s) {
  DateTimeParts p;
  size_t i = 0;
  SkipSpaces(s, i);
  if (LooksLikeTime(s, i)) {
    if (!ReadTime(s, i, p, false)) return std::nullopt;
  } else {
    if (!ReadIsoDate(s, i, p)) return std::nullopt;
    // A date followed only by spaces is still a date without a time.
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
      ++i;
      SkipSpaces(s, i);
      if (i < s.size() && !ReadTime(s, i, p, false)) return std::nullopt;
    }
  }
  SkipSpaces(s, i);
  if (i != s.size() || !Checked(p)) return std::nullopt;
  return p;
}

std::optional<DateTimeParts> ParseAccessDateLiteral(std::string_view s) {
  DateTimeParts p;
  size_t i = 0;
  SkipSpaces(s, i);
  if (!LooksLikeTime(s, i)) {
    size_t start = i;
    int first = 0;
    if (!Digits(s, i, 1, 4, &first)) return std::nullopt;
    // The count of leading digits picks the form: four with '-' for ISO, one or two with '/' for
    // the US order. Three digits fit neither and fail.
    if (i - start == 4 && Expect(s, i, '-')) {
      p.year = first;
      if (!Digits(s, i, 1, 2, &p.month) || !Expect(s, i, '-') || !Digits(s, i, 1, 2, &p.day)) return std::nullopt;
    } else if (i - start <= 2 && Expect(s, i, '/')) {
      // US order, as Access writes its literals: month/day/year.
      p.month = first;
      if (!Digits(s, i, 1, 2, &p.day) || !Expect(s, i, '/') || !Digits(s, i, 4, 4, &p.year)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    p.has_date = true;
    size_t before = i;
    SkipSpaces(s, i);
    if (i < s.size() && s[i] == 'T' && before == i) ++i;
    // A time must be set apart from the date: "2024-01-1503:04" stops here because nothing was
    // skipped after the day.
    if (i == before && i < s.size()) return std::nullopt;
  }
  if (i < s.size()) {
    if (!ReadTime(s, i, p, true)) return std::nullopt;
    SkipSpaces(s, i);
    if (i + 1 < s.size() && (s[i + 1] == 'M' || s[i + 1] == 'm') &&
        (s[i] == 'A' || s[i] == 'a' || s[i] == 'P' || s[i] == 'p')) {
      // The hour is tested as a 12-hour value before it is shifted: 12 AM becomes 0, 12 PM goes to
      // 0 and back to 12, 3 PM becomes 15.
      if (p.hour < 1 || p.hour > 12) return std::nullopt;
      const bool pm = s[i] == 'P' || s[i] == 'p';
      if (p.hour == 12) p.hour = 0;
      if (pm) p.hour += 12;
      i += 2;
      SkipSpaces(s, i);
    }
  }
  if (i != s.size() || !Checked(p)) return std::nullopt;
  return p;
}

std::string FormatDateTime(const DateTimeParts& p) {
  char buf[48];
  int n = 0;
  if (p.has_date) n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  if (p.has_time) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s%02d:%02d:%02d", p.has_date ? " " : "",
                       p.hour, p.minute, p.second);
    if (p.fraction != 0) {
      char frac[16];
      // Padding to nine digits keeps the zeros after the point: 50000000 gives "050000000", which
      // is trimmed to "05".
      std::snprintf(frac, sizeof frac, "%09u", p.fraction);
      int len = 9;
      while (len > 1 && frac[len - 1] == '0') --len;
      frac[len] = '\0';
      n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%s", frac);
    }
  }
  return std::string(buf, static_cast<size_t>(n));
}

DateTimeParts LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateTimeParts p;
  p.has_date = p.has_time = true;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  // A leap second may be reported as 60, which ValidTime would refuse.
  p.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return p;
}

}  // namespace db_odbc
