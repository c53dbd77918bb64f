#include "log_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
  std::sscanf(title.c_str(), "%04d-%02d-%02d", &year, &month, &day);
  if (year != 0 && month != 0 && day != 0) {
    file.kind = LogFileKind::kDay;
    file.date = Date{year, month, day};
    return;
  }
  int number = 0;
  std::sscanf(title.c_str(), "log_%02d", &number);
  if (number != 0) {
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
  if (year >= today.year) return false;
  if (year < today.year - 1) return true;
  return month <= today.month;
}

std::string DayFilePath(const std::string& logDir, const Date& date) {
  return logDir + "/" + DateText(date) + ".mdb";
}

}  // namespace dbutil
