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
// Invariant: open_ means slot 0 is prepared on the day file of date_;
// failed_ means the last attempt, on date_, failed (so a run of rows of an
// unavailable day costs one attempt, not one per row).
class DayTarget {
 public:
  explicit DayTarget(CLogDb& store) : store_(store) {}

  bool ReadyFor(const CALTIME& date) {
    if ((open_ || failed_) && SameDay(date, date_)) return open_;
    store_.Close(kTargetSlot);
    open_ = false;
    date_ = date;
    failed_ = !Open(date);
    open_ = !failed_;
    return open_;
  }

 private:
  bool Open(const CALTIME& date) {
    char path[kPathSize];
    if (!DayFilePath(date, path)) return false;
    if (!platform::Exists(path) && CreateDayFile(date) == 0) return false;
    if (store_.Open(kTargetSlot, date) == 0) return false;
    if (store_.Prepare(kTargetSlot) == 0) {
      store_.Close(kTargetSlot);
      return false;
    }
    return true;
  }

  CLogDb& store_;
  CALTIME date_{};
  bool open_ = false;
  bool failed_ = false;
};

// Closes both slots on every way out of a file's migration.
class SlotsClosed {
 public:
  explicit SlotsClosed(CLogDb& store) : store_(store) {}
  ~SlotsClosed() {
    store_.Close(kTargetSlot);
    store_.Close(kSourceSlot);
  }
  SlotsClosed(const SlotsClosed&) = delete;
  SlotsClosed& operator=(const SlotsClosed&) = delete;

 private:
  CLogDb& store_;
};

std::mutex& UpdateMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool MigrateOldFile(CLogDb& store, const char* path) {
  SlotsClosed closed(store);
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
      complete = false;  // the row stays only in the old file
      continue;
    }
    if (store.InsertItem(source.row) == 0) {
      _host_util_Trace("DBInsert Fail...\r\n");
      complete = false;
    }
  }
  // Anything but the end of the rows (an error, a note cut short) leaves
  // rows unread.
  if (fetched != SQL_NO_DATA) complete = false;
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
