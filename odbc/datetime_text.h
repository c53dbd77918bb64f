// Dates and times as the driver stores them: ISO 8601 text that sqlite3
// users can read and that sorts in time order ("2024-01-15 03:04:05.5",
// "2024-01-15", "03:04:05"), with the fraction of a second kept (up to
// nanoseconds, trailing zeros dropped).
//
// Also the Access literal #...# (ISO forms, and the US form m/d/yyyy with an
// optional h:mm[:ss] [AM|PM] that Access writes).
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db_odbc {

struct DateTimeParts {
  bool has_date = false;
  bool has_time = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;  // nanoseconds
};

// The stored forms: "YYYY-MM-DD HH:MM:SS[.f]", "YYYY-MM-DD", "HH:MM:SS[.f]";
// also a 'T' between date and time. Fields are checked (a 30 February fails).
std::optional<DateTimeParts> ParseIsoDateTime(std::string_view text);

// The inside of an Access #...# literal.
std::optional<DateTimeParts> ParseAccessDateLiteral(std::string_view text);

// Text of the parts as stored: with date and time, date only or time only.
std::string FormatDateTime(const DateTimeParts& parts);

// Whether the fields name a real calendar date / clock time.
bool ValidDate(int year, int month, int day);
bool ValidTime(int hour, int minute, int second, uint32_t fraction);

// Local time now, to the second, as "YYYY-MM-DD HH:MM:SS" (Access's Now()),
// and its date and time parts.
DateTimeParts LocalNow();

}  // namespace db_odbc
