#include "log/day_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_utils/host_services.h"
#include "log/log_titles.h"
#include "platform/database_file.h"
#include "platform/directory.h"
#include "platform/file_copy.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr const char kLogFolderName[] = "Log";

// The template to copy: the data directory's, else the default directory's.
bool FindTemplate(char (&buf)[kPathSize]) {
  if (ComposeLogTemplatePath(_host_path_Data(), buf) && platform::Exists(buf)) return true;
  return ComposeLogTemplatePath(_host_path_Default(), buf) && platform::Exists(buf);
}

// The deletion that goes with each new day file keeps about a year of log
// as the days go by. It removes only a file that the start-up purge would
// remove too, judged against today's local date: an item stamped a year
// ahead (a host clock set wrong, an item the host built itself) makes the
// writer create next year's day file, whose year-earlier file is today's,
// and today's rows must not go with it. Today's file created at midnight,
// and the past dates of a migration, delete as they always did.
void DeleteDayFileOfYearBefore(const CALTIME& date) {
  CALTIME year_before = date;  // whole copy; no calendar check on purpose
  year_before.year = static_cast<uint16_t>(date.year - 1);
  CALTIME today{};
  _host_time_NowLocal(&today, 0);
  if (!PurgedAtStart(year_before.year, year_before.month, today.year, today.month)) return;
  char path[kPathSize];
  if (DayFilePath(year_before, path) && platform::Exists(path)) {
    platform::RemoveDatabaseFile(path);  // failure ignored: retried by no one
  }
}

}  // namespace

bool ComposeLogFolderOf(const char* dir, char (&buf)[kPathSize]) {
  return dir != nullptr && FormatText(buf, sizeof buf, "%s/%s", dir, kLogFolderName);
}

bool LogFolderPath(char (&buf)[kPathSize]) {
  if (!ComposeLogFolderOf(_host_path_Data(), buf)) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool ComposeUnmigratedFolderOf(const char* dir, char (&buf)[kPathSize]) {
  char folder[kPathSize];
  return ComposeLogFolderOf(dir, folder) &&
         FormatText(buf, sizeof buf, "%s/%s", folder, kUnmigratedFolderName);
}

bool ComposeKeptName(char* buf, std::size_t size, const char* title, int k) {
  return k == 0 ? FormatText(buf, size, "%s%s", title, kDatabaseSuffix)
                : FormatText(buf, size, "%s.%d%s", title, k, kDatabaseSuffix);
}

bool IsKeptNameOf(std::string_view name, std::string_view title) {
  const std::string_view suffix = kDatabaseSuffix;
  if (name.size() < title.size() + suffix.size() || name.substr(0, title.size()) != title ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view middle =
      name.substr(title.size(), name.size() - title.size() - suffix.size());
  if (middle.empty()) return true;  // its own name
  // ".<k>" with k from 1, written as %d writes it
  if (middle.size() < 2 || middle[0] != '.' || middle[1] == '0') return false;
  return middle.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

bool ComposeLogTemplatePath(const char* dir, char (&buf)[kPathSize]) {
  char folder[kPathSize];
  return ComposeLogFolderOf(dir, folder) &&
         FormatText(buf, sizeof buf, "%s/%s%s", folder, kTemplateTitle, kDatabaseSuffix);
}

bool DayFilePath(const CALTIME& date, char (&buf)[kPathSize]) {
  char folder[kPathSize];
  if (!LogFolderPath(folder)) {
    buf[0] = '\0';
    return false;
  }
  return DayFilePathIn(folder, date, buf);
}

bool DayFilePathIn(const char* logFolder, const CALTIME& date, char (&buf)[kPathSize]) {
  return FormatText(buf, sizeof buf, "%s/%04d-%02d-%02d%s", logFolder,
                    static_cast<int>(date.year), static_cast<int>(date.month),
                    static_cast<int>(date.day), kDatabaseSuffix);
}

int CreateDayFile(const CALTIME& date) {
  int copyError = 0;
  return CreateDayFile(date, copyError);
}

int CreateDayFile(const CALTIME& date, int& copyError) {
  copyError = ENAMETOOLONG;
  char template_path[kPathSize];
  if (!FindTemplate(template_path)) return 0;
  char day_path[kPathSize];
  if (!DayFilePath(date, day_path)) return 0;
  // Never replaces: a day file that appeared meanwhile keeps its rows. The
  // outcome is not examined here; opening the day file is the test.
  const bool copied = platform::CopyFileNoReplace(template_path, day_path);
  copyError = copied || errno == EEXIST ? 0 : errno;
  DeleteDayFileOfYearBefore(date);
  return 1;
}

void PurgeDayFiles(const CALTIME& today) {
  ForEachLogTitle([&today](const char* title, const char* path) {
    int year = 0;
    int month = 0;
    int day = 0;
    // Old-format files and other names do not read as a date.
    if (ReadDayTitle(title, year, month, day) && PurgedAtStart(year, month, today.year, today.month)) {
      platform::RemoveDatabaseFile(path);  // failure ignored until next start
    }
    return true;
  });
}

void ForEachLogTitle(const LogTitleVisitor& visit) {
  char folder[kPathSize];
  if (!LogFolderPath(folder)) return;
  ForEachLogTitleIn(folder, visit);
}

void ForEachLogTitleIn(const char* folder, const LogTitleVisitor& visit) {
  std::vector<std::string> names;
  // Listed whole first, so that visitors may delete what they are given.
  if (!platform::ListFiles(folder, kDatabaseSuffix, names)) return;
  for (const std::string& name : names) {
    const std::size_t title_length = name.size() - kDatabaseSuffixLength;
    if (title_length >= kFragmentSize) continue;  // a title that does not fit
    char title[kFragmentSize];
    std::memcpy(title, name.data(), title_length);
    title[title_length] = '\0';
    if (std::strcmp(title, kTemplateTitle) == 0) continue;
    char path[kPathSize];
    if (!FormatText(path, sizeof path, "%s/%s", folder, name.c_str())) continue;
    if (!visit(title, path)) return;
  }
}

}  // namespace db_utils
