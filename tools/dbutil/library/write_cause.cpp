#include "library/write_cause.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "library/driver_check.h"
#include "platform/busy_wait.h"
#include "platform/database_side_files.h"
#include "platform/folder_of.h"
#include "reading/account_reader.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/fault_text.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

// Less than this free on a file system is a full one: a database write
// needs a few pages of room for its journal and the pages it changes.
constexpr unsigned long long kLowSpaceBytes = 1024 * 1024;
// How long the lock probe waits: a writer that holds a lock longer than a
// moment is the one that made the library's write wait out its timeout.
constexpr int kLockWaitMs = 250;

std::string SizeText(unsigned long long bytes) {
  if (bytes < 1024 * 1024) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string ReadOnlyFileSystem(const std::string& path) {
  return fmt::format("{} is on a read-only file system ({}); remount it read-write to change "
                     "records",
                     path, std::strerror(EROFS));
}

std::string MayNotWrite(const std::string& path, bool folder, int error) {
  return fmt::format("{} may not write {} {} ({}); {}", CurrentUserText(),
                     folder ? "in the folder" : "the file", path, std::strerror(error),
                     RunAsWhoMay(path));
}

std::optional<std::string> FolderCause(const std::string& folder, Probe probe);

// A folder that is not there: the write had to make it in the nearest
// folder above it that is, so a cause there is its cause. Before a write,
// a missing folder is none: the library's start makes it.
std::optional<std::string> MissingFolderCause(const std::string& folder, int error, Probe probe) {
  std::string above = db_utils::platform::FolderOf(folder.c_str());
  while (!above.empty() && above != "/" && ::access(above.c_str(), F_OK) != 0) {
    above = db_utils::platform::FolderOf(above.c_str());
  }
  if (!above.empty() && above != folder) {
    if (auto cause = FolderCause(above, probe)) return cause;
  }
  if (probe == Probe::kQuick) return std::nullopt;
  return fmt::format("the folder {} does not exist ({})", folder, std::strerror(error));
}

std::optional<std::string> FolderCause(const std::string& folder, Probe probe) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (FaultOfErrno(errno) == ReadFault::kMissing) return MissingFolderCause(folder, errno, probe);
    return MayNotWrite(folder, true, errno);
  }
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
    return ReadOnlyFileSystem(folder);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    if (errno == EROFS) return ReadOnlyFileSystem(folder);
    return MayNotWrite(folder, true, errno);
  }
  if (::statvfs(folder.c_str(), &fs) == 0) {
    const unsigned long long free =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
    if (free < kLowSpaceBytes || (fs.f_files != 0 && fs.f_favail == 0)) {
      return fmt::format("no space left on the file system of {} ({}; {} free); free space "
                         "there, then retry",
                         folder, std::strerror(ENOSPC), SizeText(free));
    }
  }
  return std::nullopt;
}

// A write lock that another connection holds: BEGIN IMMEDIATE takes the
// lock that every write needs, and is rolled back at once.
std::optional<std::string> LockCause(const std::string& database) {
  db_utils::platform::BusyWait wait{std::chrono::milliseconds(kLockWaitMs)};  // outlives db
  sqlite3* db = nullptr;
  std::optional<std::string> cause;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_handler(db, db_utils::platform::WaitWhileBusy, &wait);
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
      cause = fmt::format("{} is locked by another process ({}); retry once that process is "
                          "done with it",
                          database, sqlite3_errstr(rc));
    } else if (rc == SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close(db);
  return cause;
}

std::optional<std::string> DatabaseCause(const std::string& database, Probe probe) {
  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return std::nullopt;  // made by the write itself
  for (const std::string& file : {database, database + db_utils::platform::kWalSuffix,
                                   database + db_utils::platform::kShmSuffix}) {
    if (file != database && ::access(file.c_str(), F_OK) != 0) continue;
    if (::access(file.c_str(), R_OK | W_OK) != 0) {
      if (errno == EROFS) return ReadOnlyFileSystem(file);
      return MayNotWrite(file, false, errno);
    }
  }
  if (probe == Probe::kQuick) return std::nullopt;
  try {
    ReadOnlyDatabase db(database);
    const std::string damage = IntegritySummary(db.IntegrityCheck());
    if (!damage.empty()) {
      return FaultSentence({database}, ReadFault::kDamaged, damage) +
             "; restore it from a backup";
    }
  } catch (const ReadError& error) {
    if (error.fault() == ReadFault::kDamaged) {
      return std::string(error.what()) + "; restore it from a backup";
    }
    return std::string(error.what());
  }
  return LockCause(database);
}

std::optional<std::string> MasterKeyCause() {
  const MasterKeyStatus master = ExamineMasterKey();
  switch (master.state) {
    case MasterKeyStatus::State::kPresent:
    case MasterKeyStatus::State::kMissing:  // made by the first encoding, where that is allowed
      return std::nullopt;
    case MasterKeyStatus::State::kNoAccess:
      return fmt::format("{} may not read the master key {} ({}); {}", CurrentUserText(),
                         master.Where(), std::strerror(master.error), RunAsWhoMay(master.path));
    case MasterKeyStatus::State::kMalformed:
      return fmt::format("the master key {} is malformed: {}; restore it from a backup",
                         master.Where(),
                         master.regular ? fmt::format("it holds {} bytes", master.size)
                                        : std::string("it is not a regular file"));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindWriteCause(const WriteTarget& target, Probe probe) {
  if (auto driver = DriverProblem()) return driver;
  for (const std::string& folder : target.folders) {
    if (auto cause = FolderCause(folder, probe)) return cause;
  }
  for (const std::string& database : target.databases) {
    if (auto cause = DatabaseCause(database, probe)) return cause;
  }
  if (target.encodesPasswords) return MasterKeyCause();
  return std::nullopt;
}

std::string WriteCause(const WriteTarget& target) {
  if (auto cause = FindWriteCause(target)) return *cause;
  return "no cause was found in the files it needs, which look sound; run with --trace FILE to "
         "see the library's lines";
}

WriteTarget AccountStoreTarget() {
  std::string keyFolder = KeyFolder();
  if (!keyFolder.empty() && keyFolder.back() == '/') keyFolder.pop_back();
  return WriteTarget{{DataDir(), keyFolder}, {UserDatabasePath()}, true};
}

WriteTarget BookmarkStoreTarget() { return WriteTarget{{DataDir()}, {MarkDatabasePath()}, false}; }

WriteTarget DayFileTarget(const std::string& dayFile) {
  return WriteTarget{{db_utils::platform::FolderOf(dayFile.c_str())}, {dayFile}, false};
}

}  // namespace dbutil
