// The rules that read the titles (file names without ".mdb") of the Log
// folder, and the retention rule of the start-up purge. Header-only so that
// the operator tool answers exactly as the library does.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace db_utils {

// The ending of every database file name of the Log folder: what the
// listing matches and what a title leaves out.
inline constexpr char kDatabaseSuffix[] = ".mdb";
inline constexpr std::size_t kDatabaseSuffixLength = sizeof kDatabaseSuffix - 1;

// The title of the day-file template "log.mdb", which no listing treats as
// a log file.
inline constexpr char kTemplateTitle[] = "log";

// The folder inside Log/ where the migration keeps an old-format file that
// it could not migrate fully.
inline constexpr char kUnmigratedFolderName[] = "unmigrated";

// The dates whose day file the writer fills and every reader reaches: a day
// of the calendar (proleptic Gregorian, as the time service converts, also
// before 1970) from 0001-01-01 to 9999-12-31, the years whose number the
// day-file name holds in four digits. The time service answers a stamp it
// cannot place in the calendar with an all-zero date, which is none.
constexpr bool IsDayFileDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A day file's title reads as "%04d-%02d-%02d" with year, month and day all
// nonzero; text after the day does not matter. This is what the purge goes
// by; of such titles, only the file under the name of a day file date
// (IsDayFileDate) is a day file that the library reads and writes.
inline bool ReadDayTitle(const char* title, int& year, int& month, int& day) {
  year = month = day = 0;
  std::sscanf(title, "%04d-%02d-%02d", &year, &month, &day);
  return year != 0 && month != 0 && day != 0;
}

// The number of an old-format title ("log_NN", "log_" case-sensitive, at
// most two digits read), or 0 when the title is not one. "log" is the
// template's title and never counts.
inline int OldFormatNumber(const char* title) {
  if (std::strcmp(title, kTemplateTitle) == 0) return 0;
  int number = 0;
  std::sscanf(title, "log_%02d", &number);
  return number;
}

// Whether the purge at a start in thisMonth of thisYear deletes a day file
// of that year and month: every earlier year but the last, and of the last
// year its months up to this one. The day plays no part.
inline bool PurgedAtStart(int year, int month, int thisYear, int thisMonth) {
  if (year >= thisYear) return false;
  if (year < thisYear - 1) return true;
  return month <= thisMonth;
}

}  // namespace db_utils
