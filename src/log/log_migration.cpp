// _db_utils_IsOldVer and _db_utils_Update: detecting, migrating and removing
// old-format log files.
#include "log/log_migration.h"

#include <mutex>

#include "db_utils/host_services.h"
#include "frame/lifecycle.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/log_migration_aside.h"
#include "log/old_format.h"
#include "platform/database_file.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr int kTargetSlot = CLogDb::kWriterSlot;
constexpr int kSourceSlot = CLogDb::kSearchSlot;

bool SameDay(const CALTIME& a, const CALTIME& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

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

  // Inserts one row; false when the row (or the batch it completed) did not
  // reach the file.
  bool Insert(const DB_LOG_ITEM& row) {
    if (store_.InsertItem(row) == 0) return false;
    if (++pending_ < kBatchRows) return true;
    pending_ = 0;
    return store_.slot(kTargetSlot).Commit();
  }

  // Commits what is pending and closes slot 0; false when the commit failed.
  bool Finish() {
    bool committed = true;
    if (open_ && pending_ > 0) committed = store_.slot(kTargetSlot).Commit();
    pending_ = 0;
    open_ = false;
    store_.Close(kTargetSlot);
    return committed;
  }

 private:
  bool Open(const CALTIME& date) {
    char path[kPathSize];
    if (!DayFilePath(date, path)) return false;
    if (!platform::Exists(path) && CreateDayFile(date) == 0) return false;
    if (store_.Open(kTargetSlot, date) == 0) return false;
    if (store_.Prepare(kTargetSlot) == 0 || !store_.slot(kTargetSlot).BeginTransactions()) {
      store_.Close(kTargetSlot);
      return false;
    }
    return true;
  }

  CLogDb& store_;
  CALTIME date_{};
  bool open_ = false;
  int pending_ = 0;
};

std::mutex& UpdateMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool MigrateOldFile(CLogDb& store, const char* path) {
  // Slot 0 is closed by the day target, slot 1 here: both before the old
  // file is deleted or moved.
  ClosedOnExit closed(store.slot(kSourceSlot));
  if (store.OpenPath(kSourceSlot, path) == 0) return false;
  if (store.Prepare(kSourceSlot) == 0) return false;
  BoundSlot<DB_LOG_ITEM>& source = store.slot(kSourceSlot);
  if (source.Execute(kOldRowsStatement) != SQL_SUCCESS) return false;

  DayTarget target(store);
  bool complete = true;
  SQLRETURN fetched;
  while ((fetched = source.Fetch()) == SQL_SUCCESS) {
    CALTIME date{};
    _host_time_ToLocal(&source.row.logTime, 0, &date);
    if (!target.ReadyFor(date)) {
      // This day cannot be written: the file is kept whole with every row
      // from here on, and nothing more is copied.
      complete = false;
      break;
    }
    if (!target.Insert(source.row)) {
      _host_util_Trace("DBInsert Fail...\r\n");
      complete = false;
    }
  }
  // Anything but the end of the rows (an error, a note cut short) leaves
  // rows unread.
  if (complete && fetched != SQL_NO_DATA) complete = false;
  if (!target.Finish()) complete = false;
  source.CloseCursor();
  return complete;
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
  ForEachOldFormatFile([&store, migrate](const char* title, const char* path) {
    // The slots are closed again when MigrateOldFile returns, so the old
    // file is deleted or moved only after every copied row is committed.
    if (migrate == 0 || MigrateOldFile(store, path)) {
      platform::RemoveDatabaseFile(path);  // a failed deletion is ignored
      return true;
    }
    char movedTo[kPathSize];
    if (MoveAsideUnmigrated(path, title, movedTo)) {
      _host_util_Trace("Old log %s not fully migrated, kept as %s\r\n", path, movedTo);
    } else {
      _host_util_Trace("Old log %s not fully migrated and could not be moved aside; left in place\r\n",
                       path);
    }
    return true;
  });
  return 1;
}

}  // namespace db_utils
