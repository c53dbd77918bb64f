// The files of the Log folder, classified by their titles the way the
// library reads them:
//   day file    "%04d-%02d-%02d" yields three nonzero numbers
//   old format  not "log", and "log_%02d" yields a nonzero number
//   template    "log"
// and the retention rule of the start-up purge.
//
// Thread-safety: plain functions over the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "time_text.h"

namespace dbutil {

enum class LogFileKind { kDay, kOldFormat, kTemplate, kOther };

struct LogFile {
  std::string name;  // file name with ".mdb"
  std::string path;
  LogFileKind kind = LogFileKind::kOther;
  Date date;        // day files
  int oldNumber = 0;  // old-format files
  uint64_t size = 0;
};

// Every *.mdb in the folder, sorted by name. A missing folder gives none.
std::vector<LogFile> ListLogFiles(const std::string& logDir);

// True when the start-up purge of the day `today` deletes a day file of
// that year and month: files of this year stay; of two or more years ago
// go; of last year, the months up to and including today's month go.
bool PurgedAtStart(int year, int month, const Date& today);

std::string DayFilePath(const std::string& logDir, const Date& date);

}  // namespace dbutil
