// The files of the Log folder as the library lists and names them
// (log/day_files.h, log/log_titles.h), classified by their titles:
//   day file    "%04d-%02d-%02d" yields three nonzero numbers
//   old format  "log_%02d" yields a nonzero number
// The template "log" is never listed. A title with text after the day still
// reads as a day file (the purge treats it as one), but only the file under
// the day's own name is the one the library reads and writes: canonical.
//
// Thread-safety: plain functions over the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "reading/fault_text.h"

namespace dbutil {

enum class LogFileKind { kDay, kOldFormat, kOther };

struct LogFile {
  std::string name;  // file name with ".mdb"
  std::string path;
  LogFileKind kind = LogFileKind::kOther;
  Date date;            // day files
  bool canonical = false;  // day files: the path is the day's own day-file path
  int oldNumber = 0;    // old-format files
  uint64_t size = 0;
};

// How a fault of the file is told: a day file under its own name by its
// date, any other by its path.
FaultedFile FaultedFileOf(const LogFile& file);

// Every database of a Log folder (the data directory's: LogDir()) that the
// library lists, sorted by name. A missing folder gives none.
std::vector<LogFile> ListLogFiles(const std::string& folder);

// The dates whose day file is in place under its own name, ascending.
std::vector<Date> DayFileDates(const std::string& folder);

// True when the start-up purge of the day `today` deletes a day file of
// that year and month.
bool PurgedAtStart(int year, int month, const Date& today);

// The library's day-file path of the date. Throws ToolError when the data
// directory makes it too long to name.
std::string DayFilePath(const Date& date);
// The day file of the date in a given Log folder.
std::string DayFilePathIn(const std::string& folder, const Date& date);

}  // namespace dbutil
