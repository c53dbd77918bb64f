/*
 * Lists the log databases of a folder and tells from each title what kind of file it is.
 * ListLogFiles runs each file that the library reports through Classify; DayFileDates narrows that
 * list to real calendar days stored under the very path the library builds for them. The path
 * functions wrap the library's fixed-size buffers and throw ToolError when it yields no path.
 */
#include "reading/log_files.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/log_titles.h"

namespace dbutil {
namespace {

// A title that is neither a date nor an old-format number leaves the file's kind at its default.
void Classify(const std::string& folder, const char* title, LogFile& file) {
  int year = 0, month = 0, day = 0;
  if (db_utils::ReadDayTitle(title, year, month, day)) {
    file.kind = LogFileKind::kDay;
    file.date = Date{year, month, day};
    char own[db_utils::kPathSize];
    // The title alone does not prove that this is the file the library would open for the date, so
    // the full paths are compared; own is read only if building it succeeded.
    file.canonical = db_utils::DayFilePathIn(folder.c_str(), ToCalTime(file.date), own) &&
                     file.path == own;
    return;
  }
  if (int number = db_utils::OldFormatNumber(title); number != 0) {
    file.kind = LogFileKind::kOldFormat;
    file.oldNumber = number;
  }
}

}  // namespace

FaultedFile FaultedFileOf(const LogFile& file) {
  FaultedFile faulted{file.path, std::nullopt};
  // Without the canonical path the date would point to a different file, so such a file is told by
  // its path.
  if (file.kind == LogFileKind::kDay && file.canonical) faulted.day = file.date;
  return faulted;
}

std::vector<LogFile> ListLogFiles(const std::string& folder) {
  std::vector<LogFile> files;
  db_utils::ForEachLogTitleIn(folder.c_str(), [&](const char* title, const char* path) {
    LogFile file;
    file.path = path;
    file.name = file.path.substr(file.path.rfind('/') + 1);  // the library's own file name
    struct stat st {};
    // A file that vanishes after the listing stays in the result with its default size.
    if (::stat(path, &st) == 0) file.size = static_cast<uint64_t>(st.st_size);
    Classify(folder, title, file);
    files.push_back(std::move(file));
    return true;
  });
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return files;
}

std::vector<Date> DayFileDates(const std::string& folder) {
  std::vector<Date> dates;
  for (const LogFile& file : ListLogFiles(folder)) {
    // Dates outside the calendar (month 13) read as titles but name no day.
    if (file.kind == LogFileKind::kDay && file.canonical &&
        db_utils::IsDayFileDate(file.date.year, file.date.month, file.date.day)) {
      dates.push_back(file.date);
    }
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

bool PurgedAtStart(int year, int month, const Date& today) {
  return db_utils::PurgedAtStart(year, month, today.year, today.month);
}

std::string DayFilePath(const Date& date) {
  char path[db_utils::kPathSize];
  if (!db_utils::DayFilePath(ToCalTime(date), path)) {
    throw ToolError(fmt::format("the day file of {} has no path of at most {} bytes in the data "
                                "directory; choose a shorter --data-dir",
                                DateText(date), db_utils::kPathSize - 1));
  }
  return path;
}

std::string DayFilePathIn(const std::string& folder, const Date& date) {
  char path[db_utils::kPathSize];
  if (!db_utils::DayFilePathIn(folder.c_str(), ToCalTime(date), path)) {
    throw ToolError(fmt::format("the day file of {} in {} has no path of at most {} bytes",
                                DateText(date), folder, db_utils::kPathSize - 1));
  }
  return path;
}

}  // namespace dbutil
