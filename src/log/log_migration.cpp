// _db_utils_IsOldVer and _db_utils_Update: detecting, migrating and removing
// old-format log files.
#include "log/log_migration.h"

#include <cstring>
#include <mutex>

#include "db_utils/host_services.h"
#include "frame/lifecycle.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/item_date.h"
#include "log/log_migration_aside.h"
#include "log/old_format.h"
#include "platform/database_file.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr int kTargetSlot = CLogDb::kWriterSlot;
constexpr int kSourceSlot = CLogDb::kSearchSlot;

// Slot 0 of the temporary store as the day file of the current row's date.
// The rows of one day are committed in batches (each batch is durable before
// the next starts, and the last one before the slot closes), which is an
// order of magnitude faster than one commit per row and keeps the running
// writer's waits for the file short.
// Invariant: open_ means slot 0 is prepared on the day file of date_, in
// manual-commit mode, with pending_ rows not yet committed.
class DayTarget {
 public:
  static constexpr int kBatchRows = 1000;

  explicit DayTarget(CLogDb& store) : store_(store) {}
  ~DayTarget() { Finish(); }
  DayTarget(const DayTarget&) = delete;
  DayTarget& operator=(const DayTarget&) = delete;

  bool ReadyFor(const CALTIME& date) {
    if (open_ && SameDay(date, date_)) return true;
    if (!Finish()) return false;
    date_ = date;
    open_ = Open(date);
    return open_;
  }

  enum class Inserted { kYes, kRefused, kBatchLost };

  // Inserts one row: kRefused when the database refused it, kBatchLost when
  // it completed a batch that then did not commit. Either traces
  // "DBInsert Fail..." with the day file and the driver's message.
  Inserted Insert(const DB_LOG_ITEM& row) {
    if (store_.InsertItem(row) == 0) {
      TraceInsertFailure(path_, store_.slot(kTargetSlot).OfStatement());
      return Inserted::kRefused;
    }
    if (++pending_ < kBatchRows) return Inserted::kYes;
    pending_ = 0;
    if (store_.slot(kTargetSlot).Commit()) return Inserted::kYes;
    TraceInsertFailure(path_, store_.slot(kTargetSlot).OfConnection());
    return Inserted::kBatchLost;
  }

  // Commits what is pending and closes slot 0; false when the commit failed
  // or the close could not confirm the commits on disk (the old file is
  // then kept, not deleted).
  bool Finish() {
    bool committed = true;
    if (open_ && pending_ > 0) committed = store_.slot(kTargetSlot).Commit();
    pending_ = 0;
    open_ = false;
    const bool closed = store_.Close(kTargetSlot) == 1;
    return committed && closed;
  }

 private:
  bool Open(const CALTIME& date) {
    if (!DayFilePath(date, path_)) return false;
    if (!platform::Exists(path_) && CreateDayFile(date) == 0) return false;
    if (store_.OpenPath(kTargetSlot, path_) == 0) return false;
    if (store_.Prepare(kTargetSlot) == 0 || !store_.slot(kTargetSlot).BeginTransactions()) {
      store_.Close(kTargetSlot);
      return false;
    }
    return true;
  }

  CLogDb& store_;
  CALTIME date_{};
  char path_[kPathSize] = {};
  bool open_ = false;
  int pending_ = 0;
};

std::mutex& UpdateMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool OldFileOutcome::Complete() const {
  return !unreadable && !dayBlocked && refusedRows == 0 && !readStopped && !batchLost;
}

void OldFileOutcome::Describe(char (&buf)[kNoteSize]) const {
  buf[0] = '\0';
  // Each reason is appended after a "; " when one came before; a text that
  // does not fit is cut at the buffer.
  auto tail = [&buf] { return buf + std::strlen(buf); };
  auto room = [&buf] { return sizeof buf - std::strlen(buf); };
  auto separator = [&buf] { return buf[0] == '\0' ? "" : "; "; };
  if (unreadable) FormatText(tail(), room(), "%scannot be read", separator());
  if (dayBlocked) {
    FormatText(tail(), room(), "%sday %04d-%02d-%02d cannot be written", separator(),
               static_cast<int>(blockedDay.year), static_cast<int>(blockedDay.month),
               static_cast<int>(blockedDay.day));
  }
  if (refusedRows > 0) FormatText(tail(), room(), "%srows refused: %d", separator(), refusedRows);
  if (batchLost) FormatText(tail(), room(), "%sa batch of rows did not commit", separator());
  if (readStopped) FormatText(tail(), room(), "%sreading stopped early", separator());
}

OldFileOutcome MigrateOldFile(CLogDb& store, const char* path) {
  OldFileOutcome outcome;
  // Slot 0 is closed by the day target, slot 1 here: both before the old
  // file is deleted or moved.
  ClosedOnExit closed(store.slot(kSourceSlot));
  BoundSlot<DB_LOG_ITEM>& source = store.slot(kSourceSlot);
  if (store.OpenPath(kSourceSlot, path) == 0 || store.Prepare(kSourceSlot) == 0 ||
      source.Execute(kOldRowsStatement) != SQL_SUCCESS) {
    outcome.unreadable = true;
    return outcome;
  }

  DayTarget target(store);
  ItemDates dates;  // a row without a calendar date goes into today's file
  SQLRETURN fetched;
  while ((fetched = source.Fetch()) == SQL_SUCCESS) {
    const CALTIME date = dates.DateOf(source.row.logTime);
    if (!target.ReadyFor(date)) {
      // This day cannot be written: the file is kept whole with every row
      // from here on, and nothing more is copied.
      outcome.dayBlocked = true;
      outcome.blockedDay = date;
      break;
    }
    switch (target.Insert(source.row)) {
      case DayTarget::Inserted::kYes: break;
      case DayTarget::Inserted::kRefused:
        ++outcome.refusedRows;
        break;
      case DayTarget::Inserted::kBatchLost:
        outcome.batchLost = true;
        break;
    }
  }
  // Anything but the end of the rows (an error, a note cut short) leaves
  // rows unread.
  if (!outcome.dayBlocked && fetched != SQL_NO_DATA) outcome.readStopped = true;
  if (!target.Finish()) outcome.batchLost = true;
  source.CloseCursor();
  return outcome;
}

int HasOldFormatLogs() {
  int found = 0;
  ForEachOldFormatFile([&found](const char*, const char*) {
    found = 1;
    return false;  // the first one answers the question
  });
  return found;
}

int MigrateOldFormatLogs(int migrate) {
  std::lock_guard<std::mutex> serialised(UpdateMutex());
  CLogDb store;  // temporary: never started, no queue, no writer
  char folder[kPathSize];
  if (!ComposeUnmigratedFolder(folder)) folder[0] = '\0';
  int migrated = 0;
  int kept = 0;
  int leftInPlace = 0;
  ForEachOldFormatFile([&](const char* title, const char* path) {
    if (migrate == 0) {
      platform::RemoveDatabaseFile(path);  // a failed deletion is ignored
      ++migrated;
      return true;
    }
    // The slots are closed again when MigrateOldFile returns, so the old
    // file is deleted or moved only after every copied row is committed.
    OldFileOutcome outcome = MigrateOldFile(store, path);
    if (outcome.Complete()) {
      platform::RemoveDatabaseFile(path);  // a failed deletion is ignored
      ++migrated;
      return true;
    }
    char reason[kNoteSize];
    outcome.Describe(reason);
    char movedTo[kPathSize];
    if (MoveAsideUnmigrated(path, title, movedTo)) {
      _host_util_Trace("Old log %s not fully migrated (%s), kept as %s\r\n", path, reason,
                       movedTo);
      ++kept;
    } else {
      _host_util_Trace("Old log %s not fully migrated (%s) and could not be moved into %s/; "
                       "left in place\r\n",
                       path, reason, folder);
      ++leftInPlace;
    }
    return true;
  });
  if (migrate == 0) {
    if (migrated > 0) _host_util_Trace("Old logs: %d deleted unread\r\n", migrated);
  } else if (migrated + kept + leftInPlace > 0) {
    _host_util_Trace("Old logs: %d migrated, %d kept in %s/, %d left in place\r\n", migrated,
                     kept, folder, leftInPlace);
  }
  return 1;
}

}  // namespace db_utils
