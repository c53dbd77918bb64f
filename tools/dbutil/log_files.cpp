#include "log_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "log/log_titles.h"

namespace dbutil {
namespace {

constexpr const char kSuffix[] = ".mdb";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

void Classify(const std::string& title, LogFile& file) {
  if (title == "log") {
    file.kind = LogFileKind::kTemplate;
    return;
  }
  int year = 0, month = 0, day = 0;
  if (db_utils::ReadDayTitle(title.c_str(), year, month, day)) {
    file.kind = LogFileKind::kDay;
    file.date = Date{year, month, day};
    return;
  }
  if (int number = db_utils::OldFormatNumber(title.c_str()); number != 0) {
    file.kind = LogFileKind::kOldFormat;
    file.oldNumber = number;
  }
}

}  // namespace

std::vector<LogFile> ListLogFiles(const std::string& logDir) {
  namespace fs = std::filesystem;
  std::vector<LogFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= kSuffixLength ||
        name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) {
      continue;
    }
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    LogFile file;
    file.name = name;
    file.path = it->path().string();
    std::error_code size_ec;
    file.size = it->file_size(size_ec);
    if (size_ec) file.size = 0;
    Classify(name.substr(0, name.size() - kSuffixLength), file);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return files;
}

bool PurgedAtStart(int year, int month, const Date& today) {
  return db_utils::PurgedAtStart(year, month, today.year, today.month);
}

std::string DayFilePath(const std::string& logDir, const Date& date) {
  return logDir + "/" + DateText(date) + ".mdb";
}

}  // namespace dbutil
