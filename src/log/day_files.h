// The day files of the event log: one database per local calendar day in
// the Log folder of the data directory, "<data>/Log/YYYY-MM-DD.mdb", made by
// copying the empty template "<dir>/Log/log.mdb". Creating a day file also
// deletes the day file of the same date one year earlier (when the purge
// would delete it as well), and the purge at
// the log store's start deletes the day files of past months, so that about
// one year of log stays on disk.
//
// Every path is composed afresh from the host's directories into a fixed
// path buffer; a path that does not fit fails its step instead of naming a
// cut, different file. Deleting a day file deletes its database side files
// too.
//
// Thread-safety: no state of its own; every function may run on any thread.
// Two threads creating the same day file at once are safe: the copy never
// replaces a file in place, so exactly one copy lands and the other leaves it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "db_utils/db_utils.h"
#include "frame/text_buffer.h"
#include "log/log_titles.h"

namespace db_utils {

// "<dir>/Log" into buf: the Log folder of a data directory (or of the
// default directory, where the template is). False when dir is null or the
// path does not fit.
bool ComposeLogFolderOf(const char* dir, char (&buf)[kPathSize]);
// "<data>/Log", the folder of the day files. False (buf empty) when there
// is no data directory or the path does not fit.
bool LogFolderPath(char (&buf)[kPathSize]);
// "<dir>/Log/unmigrated": where the migration keeps an old-format file that
// it could not migrate fully (no trailing '/'). False when dir is null or
// the path does not fit.
bool ComposeUnmigratedFolderOf(const char* dir, char (&buf)[kPathSize]);
// The names a kept file may take in the unmigrated folder: its own,
// "<title>.mdb" (k == 0), or "<title>.<k>.mdb" (k >= 1) when that is taken.
// False when the name does not fit buf.
bool ComposeKeptName(char* buf, std::size_t size, const char* title, int k);
// Whether name is one of the names ComposeKeptName gives for title.
bool IsKeptNameOf(std::string_view name, std::string_view title);
// "<dir>/Log/log.mdb": the template that new day files are copied from,
// the data directory's if it has one, else the default directory's. False
// when dir is null or the path does not fit.
bool ComposeLogTemplatePath(const char* dir, char (&buf)[kPathSize]);

// Composes the day file path of date's year, month and day of month into
// buf. False when the path does not fit (buf then holds no usable path).
bool DayFilePath(const CALTIME& date, char (&buf)[kPathSize]);
// The same name in a given Log folder (another data folder's, a copy's).
bool DayFilePathIn(const char* logFolder, const CALTIME& date, char (&buf)[kPathSize]);

// Whether two dates fall on the same day: year, month and day of month.
inline bool SameDay(const CALTIME& a, const CALTIME& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Whether a date names a day file that searches, listings and the purge
// reach (log_titles.h).
inline bool IsDayFileDate(const CALTIME& date) {
  return IsDayFileDate(date.year, date.month, date.day);
}

// Puts the day file of date in place from the template, found in the data
// directory's Log folder or else the default directory's. Returns 0 when
// there is no template in either (or the day file path does not fit), and
// then creates nothing; otherwise 1, whether or not the copy succeeded (a
// failed copy shows when the day file is opened). A day file already in
// place is left untouched. Then deletes the day file of the same month and
// day one year earlier, if any (29 February yields a name that never
// exists) and if the purge at a start today would delete it too, so that a
// date a year or more ahead never takes today's file or a kept one with
// it; a failed deletion is ignored.
int CreateDayFile(const CALTIME& date);
// The same, telling why the copy failed: copyError receives 0 when the copy
// landed (or a day file was already in place), else the system's error
// number of the failed copy (ENAMETOOLONG when the path does not fit).
int CreateDayFile(const CALTIME& date, int& copyError);

// Deletes the day files older than the current month of the previous year:
// of today's year TY and month TM, a file of year Y and month M goes when
// Y < TY - 1, or Y == TY - 1 and M <= TM. The day plays no part. Titles that
// do not read as a date with nonzero year, month and day (the template,
// old-format "log_NN" files) are kept. Failed deletions are ignored.
void PurgeDayFiles(const CALTIME& today);

// Called with each database title of the Log folder (the file name without
// ".mdb", at most kFragmentSize - 1 characters) and its full path. Returns
// false to end the enumeration early.
using LogTitleVisitor = std::function<bool(const char* title, const char* path)>;

// Visits the regular files "<data>/Log/*.mdb" in the order the system lists
// them, except the template (title "log", case-sensitive) and titles or paths
// that do not fit their buffers. A missing Log folder visits nothing.
void ForEachLogTitle(const LogTitleVisitor& visit);
// The same for a given folder.
void ForEachLogTitleIn(const char* folder, const LogTitleVisitor& visit);

}  // namespace db_utils
