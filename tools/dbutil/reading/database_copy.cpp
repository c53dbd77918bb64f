#include "reading/database_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "platform/busy_wait.h"
#include "platform/database_side_files.h"
#include "reading/fault_text.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

constexpr int kPagesPerStep = 256;
constexpr int kRestartsBeforeOneStep = 2;
// How long a source may stay locked (busy) before the copy gives up.
constexpr std::chrono::seconds kBusyLimit{30};

class Target {
 public:
  explicit Target(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw ToolError(fmt::format("cannot create {}: {}", path, why));
    }
  }
  ~Target() { sqlite3_close(db_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  sqlite3* get() const { return db_; }

  void Close() {
    // Rollback-journal mode: the copy is one file, and a read-only look
    // into it (the checks that follow) leaves nothing beside it.
    char* error = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string why = error != nullptr ? error : "unknown error";
      sqlite3_free(error);
      throw ToolError(fmt::format("cannot finish {}: {}", path_, why));
    }
    if (sqlite3_close(db_) != SQLITE_OK) {
      throw ToolError(fmt::format("cannot finish {}: {}", path_, sqlite3_errmsg(db_)));
    }
    db_ = nullptr;
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Side files that the copy's read created, removed again. The commands that
// only look need no such tidying: they open a file so that SQLite creates
// nothing (sqlite_reader.h). The copy cannot: it must take SQLite's locks to
// see one consistent state while a host writes, and a read-only connection
// that takes them creates "-wal" and "-shm" when they are missing and, being
// read-only, cannot remove them when it closes.
//
// Made before the read-only connection, so that it ends after it: if the
// source had no side file when the copy began and has one now, one brief
// connection that only reads lets SQLite remove them as it always does, as
// the last connection to close, under its own locks. While a running host
// has the file open, SQLite leaves them to the host, which removes them at
// its own close. No row is changed.
class SideFileTidy {
 public:
  explicit SideFileTidy(const std::string& database)
      : database_(database), hadSideFiles_(AnySideFile()) {}
  ~SideFileTidy() {
    if (hadSideFiles_ || !AnySideFile()) return;
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a database that has gone meanwhile stays gone.
    db_utils::platform::BusyWait busy(kReaderBusyTimeout);  // outlives db
    if (sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_handler(db, db_utils::platform::WaitWhileBusy, &busy);
      // A read opens the WAL, so that the close may checkpoint and remove it.
      sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  SideFileTidy(const SideFileTidy&) = delete;
  SideFileTidy& operator=(const SideFileTidy&) = delete;

 private:
  bool AnySideFile() const {
    for (const char* suffix : db_utils::platform::kDatabaseSideSuffixes) {
      if (access((database_ + suffix).c_str(), F_OK) == 0) return true;
    }
    return false;
  }

  std::string database_;
  bool hadSideFiles_;
};

// What tells that a file was written: a copy read without locks is good
// only when none of it changed meanwhile and no writer came ("-wal").
struct Fingerprint {
  bool ok = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  bool wal = false;

  static Fingerprint Of(const std::string& path) {
    Fingerprint print;
    struct stat st {};
    print.ok = ::stat(path.c_str(), &st) == 0;
    print.inode = st.st_ino;
    print.size = st.st_size;
    print.changed = st.st_mtim;
    print.wal = access((path + db_utils::platform::kWalSuffix).c_str(), F_OK) == 0;
    return print;
  }
  bool operator==(const Fingerprint& other) const {
    return ok && other.ok && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
           wal == other.wal;
  }
};

// Copies without locks may meet a writer; so many tries before giving up.
constexpr int kUnlockedCopyTries = 3;

// One copy; false when it was read without locks and the source changed
// under it (the target is then removed again).
bool CopyOnce(const std::string& source, const std::string& target,
              const std::function<bool(double)>& progress);

}  // namespace

void CopyDatabase(const std::string& source, const std::string& target,
                  const std::function<bool(double)>& progress) {
  for (int attempt = 1;; ++attempt) {
    if (CopyOnce(source, target, progress)) return;
    if (attempt == kUnlockedCopyTries) {
      throw ToolError(fmt::format(
          "cannot copy {}: it changed {} times while it was read without SQLite's locks (which "
          "{} could not take there); retry when the host writes less",
          source, kUnlockedCopyTries, CurrentUserText()));
    }
  }
}

namespace {

bool CopyOnce(const std::string& source, const std::string& target,
              const std::function<bool(double)>& progress) {
  SideFileTidy tidy(source);  // ends after the read-only connection below
  const Fingerprint before = Fingerprint::Of(source);
  ReadOnlyDatabase from(source, ReadOnlyDatabase::Purpose::kCopying);
  Target to(target);
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.handle(), "main");
  if (backup == nullptr) {
    throw ToolError(fmt::format("cannot copy {}: {}", source, sqlite3_errmsg(to.get())));
  }
  int pages = kPagesPerStep;
  int restarts = 0;
  int lastRemaining = -1;
  db_utils::platform::BusyWait stalled(kBusyLimit);  // counts from the last step that copied
  stalled.Begin();
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, pages);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) {
      const int remaining = sqlite3_backup_remaining(backup);
      if (lastRemaining >= 0 && remaining > lastRemaining && ++restarts >= kRestartsBeforeOneStep) {
        pages = -1;
      }
      lastRemaining = remaining;
      stalled.Begin();
      const int count = sqlite3_backup_pagecount(backup);
      const double fraction =
          count > 0 ? static_cast<double>(count - remaining) / static_cast<double>(count) : 1.0;
      if (!progress(fraction)) {
        sqlite3_backup_finish(backup);
        throw ToolError(fmt::format("the copy of {} was stopped", source));
      }
      continue;
    }
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && stalled.Nap()) continue;
    break;
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    const int failed = rc != SQLITE_DONE ? rc : finished;
    if ((failed & 0xFF) == SQLITE_FULL) {
      throw ToolError(fmt::format("cannot copy {} to {}: no space left there ({}); free space "
                                  "there, or put the copy elsewhere",
                                  source, target, sqlite3_errstr(failed)));
    }
    throw ToolError(fmt::format("cannot copy {}: {}", source, sqlite3_errstr(failed)));
  }
  progress(1.0);
  to.Close();
  if (from.immutable() && !(Fingerprint::Of(source) == before)) {
    ::unlink(target.c_str());
    return false;
  }
  SyncPath(target);
  return true;
}

}  // namespace

void SyncPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw ToolError(fmt::format("cannot flush {} to disk: {}", path, std::strerror(error)));
  }
  close(fd);
}

}  // namespace dbutil
