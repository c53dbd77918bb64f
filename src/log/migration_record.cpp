/*
 * Turns a migration record into lines of text and back, and finds the one that belongs to a
 * database. Writing builds the whole text in memory and hands it to the atomic replace; reading
 * loads the whole file and parses it line by line into a fresh record. The search tries the path
 * beside the database first and then compares file identities across the given folders. Failures
 * travel through errno, which the search uses to tell an absent record from an unreadable one, so
 * it must survive until the caller looks. A key added to the writer needs its branch in the
 * parser, which refuses keys it does not know.
 */
#include "log/migration_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "log/log_titles.h"
#include "platform/atomic_write.h"
#include "platform/directory.h"

namespace db_utils {
namespace {

// Compared whole with the first line, so changing it makes every record already on disk
// unreadable.
constexpr char kForm[] = "db_utils migration record 1";
constexpr char kDateForm[] = "%04d-%02d-%02d";

std::string DateText(const CALTIME& date) {
  char text[24];
  std::snprintf(text, sizeof text, kDateForm, static_cast<int>(date.year),
                static_cast<int>(date.month), static_cast<int>(date.day));
  return text;
}

bool ReadDate(const std::string& text, CALTIME& date) {
  int year = 0;
  int month = 0;
  int day = 0;
  char rest = 0;
  // The trailing %c catches leftover text: "2024-03-05" converts three fields and passes, while
  // "2024-03-051" converts a fourth and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3 ||
      !IsDayFileDate(year, month, day)) {
    return false;
  }
  date = CALTIME{};
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint16_t>(month);
  date.day = static_cast<uint16_t>(day);
  return true;
}

// A line without breaks: a reason is told on one line.
std::string OneLine(const std::string& text) {
  std::string line = text;
  // A break left in a reason would start a new line on reading: "disk\nfull" would yield the key
  // "full", and the whole record would be refused.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// Fills a local record and moves it to out only at the end, so a refused text leaves out as it
// was. After the first line the keys may come in any order, and blank lines are skipped.
bool Parse(std::istream& in, MigrationRecord& out) {
  std::string line;
  if (!std::getline(in, line) || line != kForm) return false;
  MigrationRecord record;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::string rest;
    // Takes the remainder of the line with its inner spaces, so file names and reasons may contain
    // them; for a bare key such as "migrated" it stays empty.
    std::getline(words >> std::ws, rest);
    std::istringstream values(rest);
    if (key == "file") {
      record.file = rest;
    } else if (key == "identity") {
      unsigned long long device = 0;
      unsigned long long inode = 0;
      if (!(values >> device >> inode)) return false;
      record.identity.device = static_cast<dev_t>(device);
      record.identity.inode = static_cast<ino_t>(inode);
    } else if (key == "through") {
      // Both numbers are required, even when no row has been copied: the writer then puts "through
      // 0 0".
      if (!(values >> record.through >> record.throughTime)) return false;
    } else if (key == "refused") {
      int64_t number = 0;
      while (values >> number) record.refused.push_back(number);
    } else if (key == "undated") {
      if (!ReadDate(rest, record.undated)) return false;
      record.hasUndated = true;
    } else if (key == "day") {
      std::string date;
      MigrationRecord::Day day;
      if (!(values >> date >> day.from) || !ReadDate(date, day.date)) return false;
      record.days.push_back(day);
    } else if (key == "migrated") {
      record.migrated = true;
    } else if (key == "reason") {
      record.reason = rest;
    } else if (!key.empty()) {
      return false;  // a line of a later form: not ours to read
    }
  }
  // The name is the one entry a record cannot lack; other absent lines leave their defaults.
  if (record.file.empty()) return false;
  out = std::move(record);
  return true;
}

std::string Text(const MigrationRecord& record) {
  std::ostringstream text;
  text << kForm << '\n';
  text << "file " << OneLine(record.file) << '\n';
  text << "identity " << static_cast<unsigned long long>(record.identity.device) << ' '
       << static_cast<unsigned long long>(record.identity.inode) << '\n';
  text << "through " << record.through << ' ' << record.throughTime << '\n';
  if (!record.refused.empty()) {
    text << "refused";
    for (int64_t number : record.refused) text << ' ' << number;
    text << '\n';
  }
  if (record.hasUndated) text << "undated " << DateText(record.undated) << '\n';
  for (const MigrationRecord::Day& day : record.days) {
    text << "day " << DateText(day.date) << ' ' << day.from << '\n';
  }
  if (record.migrated) text << "migrated\n";
  if (!record.reason.empty()) text << "reason " << OneLine(record.reason) << '\n';
  return text.str();
}

}  // namespace

std::string MigrationRecordPath(const char* databasePath) {
  return std::string(databasePath) + kMigrationRecordSuffix;
}

bool ReadMigrationRecord(const char* path, MigrationRecord& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  // Saved before the close, which may change errno.
  const int readError = errno;
  ::close(fd);
  if (got < 0) {
    errno = readError;
    return false;
  }
  std::istringstream in(text);
  if (!Parse(in, out)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool WriteMigrationRecord(const char* path, const MigrationRecord& record) {
  const std::string text = Text(record);
  return platform::WriteFileReplace(path, text.data(), text.size(), 0644);
}

RecordSearch FindMigrationRecord(const char* databasePath, const std::vector<std::string>& folders,
                                 MigrationRecord& out, std::string& recordPath) {
  recordPath = MigrationRecordPath(databasePath);
  if (ReadMigrationRecord(recordPath.c_str(), out)) return RecordSearch::kFound;
  // Only a missing record leads on to the folders. One that is there but unreadable ends the
  // search, since going on could report that no row was copied and let rows be inserted twice.
  if (errno != ENOENT) return RecordSearch::kUnreadable;
  platform::FileIdentity identity;
  if (!platform::IdentityOf(databasePath, identity)) return RecordSearch::kNone;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    platform::ListFiles(folder.c_str(), kMigrationRecordSuffix, names);
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      MigrationRecord record;
      // Compared by device and inode, not by name, because the file may have been renamed since.
      if (ReadMigrationRecord(path.c_str(), record) && record.identity == identity) {
        out = std::move(record);
        recordPath = path;
        return RecordSearch::kFound;
      }
    }
  }
  recordPath.clear();
  return RecordSearch::kNone;
}

}  // namespace db_utils
