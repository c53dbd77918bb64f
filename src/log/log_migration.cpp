// _db_utils_IsOldVer and _db_utils_Update: detecting, migrating and removing
// old-format log files.
#include "log/log_migration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_utils/host_services.h"
#include "frame/lifecycle.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/item_date.h"
#include "log/landed_rows.h"
#include "log/log_migration_aside.h"
#include "log/old_format.h"
#include "platform/database_file.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "platform/system_error.h"

namespace db_utils {
namespace {

constexpr int kTargetSlot = CLogDb::kWriterSlot;
constexpr int kSourceSlot = CLogDb::kSearchSlot;
// The rows of one transaction: an order of magnitude faster than one commit
// per row, and short enough that the running writer's waits for the day
// file stay short.
constexpr std::size_t kBatchRows = 1000;
// The most days the record names at once; then it starts afresh from the
// rows committed so far.
constexpr std::size_t kMaxRecordDays = 32;

std::string DateText(const CALTIME& date) {
  char text[kFragmentSize];
  FormatText(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date.year),
             static_cast<int>(date.month), static_cast<int>(date.day));
  return text;
}

// The driver's words for a failure, without the bracketed names of the
// components that passed it on; of a message that quotes another ("Cannot
// use <file> as a database: [...]file is not a database"), the inner one.
std::string Words(const ConnectionSlot::Diagnostic& why) {
  const char* words = std::strrchr(why.message, ']');
  words = words != nullptr ? words + 1 : why.message;
  return words[0] != '\0' ? words : "the driver gave no reason";
}

// A row as the day files hold it again: its stamp, type and note (the day
// file gives it a logNo of its own).
std::string RowKey(const DB_LOG_ITEM& row) {
  char note[kNoteSize];
  CopyField(note, row.logNote, sizeof row.logNote);
  return std::to_string(row.logTime) + '|' + std::to_string(row.logType) + '|' + note;
}

// One migration of one old file. Slot 1 holds the old file, slot 0 one day
// file at a time.
//
// Invariant: every commit into a day file is preceded by a durable record
// that names the day and the first logNo of the migration's rows in it, so
// that rows that may have landed can always be found again.
class FileCopy {
 public:
  FileCopy(CLogDb& store, const char* path, MigrationRecord& record, const std::string& recordPath)
      : store_(store), path_(path), record_(record), recordPath_(recordPath) {}

  OldFileOutcome Run() {
    ClosedOnExit closedSource(store_.slot(kSourceSlot));
    ClosedOnExit closedTarget(store_.slot(kTargetSlot));
    if (store_.OpenPath(kSourceSlot, path_) == 0 || store_.Prepare(kSourceSlot) == 0) {
      return Stopped("cannot be read (" +
                     Words(store_.slot(kSourceSlot).lastFailure().diagnostic) + ")");
    }
    if (record_.through > 0 && !Recognised()) {
      // A record of other rows (a file gone and another of its name come):
      // these rows have never been copied.
      _host_util_Trace("Old log %s does not hold the rows its migration record names; migrated "
                       "from its first row\r\n",
                       path_);
      MigrationRecord fresh;
      fresh.file = record_.file;
      fresh.identity = record_.identity;
      record_ = fresh;
    }
    if (record_.hasUndated) dates_.SendUndatedTo(record_.undated);
    if (!record_.days.empty() && !LearnWhatLanded()) return outcome_;
    Copy();
    outcome_.refusedRows = static_cast<int>(record_.refused.size());
    return outcome_;
  }

 private:
  struct Pending {
    DB_LOG_ITEM row;
    bool refused;
  };

  OldFileOutcome Stopped(const std::string& why) {
    if (outcome_.stopped.empty()) {
      // The engine tells a full disk as it meets it ("disk I/O error" when
      // it cannot extend an index, say); the file system says it plainly.
      outcome_.stopped = platform::NoSpaceLeftFor(path_)
                             ? why + ", as no space is left on the file system of the Log folder"
                             : why;
    }
    outcome_.refusedRows = static_cast<int>(record_.refused.size());
    return outcome_;
  }

  // The rows still to copy, in logNo order: those refused before, then
  // those after `through`.
  bool SelectRemainingRows() {
    BoundSlot<DB_LOG_ITEM>& source = store_.slot(kSourceSlot);
    source.CloseCursor();
    if (record_.through == 0 && record_.refused.empty()) {
      return source.Execute(kOldRowsStatement) == SQL_SUCCESS;
    }
    std::string statement =
        "SELECT * FROM Log_Table WHERE logNo > " + std::to_string(record_.through);
    if (!record_.refused.empty()) {
      statement += " OR logNo IN (";
      for (std::size_t i = 0; i < record_.refused.size(); ++i) {
        statement += (i == 0 ? "" : ", ") + std::to_string(record_.refused[i]);
      }
      statement += ")";
    }
    statement += " ORDER BY Log_Table.logNo asc;";
    return statement.size() < kStatementSize && source.Execute(statement.c_str()) == SQL_SUCCESS;
  }

  // Whether the row the record last counted is this file's.
  bool Recognised() {
    BoundSlot<DB_LOG_ITEM>& source = store_.slot(kSourceSlot);
    char statement[kStatementSize];
    FormatText(statement, sizeof statement, "SELECT * FROM Log_Table WHERE logNo = %" PRId64 ";",
               record_.through);
    const bool found = source.Execute(statement) == SQL_SUCCESS && source.Fetch() == SQL_SUCCESS &&
                       source.row.logTime == record_.throughTime;
    source.CloseCursor();
    return found;
  }

  // The date of the day file a row goes to. A row without a calendar date
  // goes to the day the record keeps for such rows, named the first time.
  CALTIME DateOf(const DB_LOG_ITEM& row) {
    CALTIME date = dates_.DateOf(row.logTime);
    if (dates_.lastUndated() && !record_.hasUndated) {
      record_.hasUndated = true;
      record_.undated = CALTIME{};
      record_.undated.year = date.year;
      record_.undated.month = date.month;
      record_.undated.day = date.day;
      dates_.SendUndatedTo(record_.undated);
    }
    return date;
  }

  const MigrationRecord::Day* RecordedDay(const CALTIME& date) const {
    for (const MigrationRecord::Day& day : record_.days) {
      if (SameDay(day.date, date)) return &day;
    }
    return nullptr;
  }

  bool WriteRecord() {
    if (WriteMigrationRecord(recordPath_.c_str(), record_)) return true;
    Stopped("its migration record " + recordPath_ + " cannot be written (" +
            platform::SystemErrorText(errno) + ")");
    return false;
  }

  // After an interruption: which rows of the days the record names are in
  // those day files. The rows after `through` (and those refused) that are
  // found there count as copied.
  bool LearnWhatLanded() {
    // Each recorded day's rows from its first logNo on, by key, counted.
    std::vector<std::unordered_map<std::string, int>> landed(record_.days.size());
    for (std::size_t i = 0; i < record_.days.size(); ++i) {
      if (!ReadDayRows(record_.days[i], landed[i])) return false;
    }
    BoundSlot<DB_LOG_ITEM>& source = store_.slot(kSourceSlot);
    if (!SelectRemainingRows()) {
      Stopped("cannot be read (" + Words(source.OfStatement()) + ")");
      return false;
    }
    int64_t through = record_.through;
    int64_t throughTime = record_.throughTime;
    std::vector<int64_t> missing;  // in logNo order
    SQLRETURN fetched;
    while ((fetched = source.Fetch()) == SQL_SUCCESS) {
      const DB_LOG_ITEM& row = source.row;
      bool found = false;
      CALTIME date{};
      if (RecordedDateOf(row.logTime, date)) {
        for (std::size_t i = 0; i < record_.days.size(); ++i) {
          if (!SameDay(record_.days[i].date, date)) continue;
          auto it = landed[i].find(RowKey(row));
          if (it != landed[i].end() && it->second > 0) {
            --it->second;
            found = true;
          }
          break;
        }
      }
      if (!found) {
        missing.push_back(row.logNo);
      } else if (row.logNo > through) {
        through = row.logNo;
        throughTime = row.logTime;
      }
    }
    source.CloseCursor();
    if (fetched != SQL_NO_DATA) {
      Stopped("reading stopped early (" + Words(source.OfStatement()) + ")");
      return false;
    }
    record_.refused.clear();
    for (int64_t number : missing) {
      if (number < through) record_.refused.push_back(number);  // refused when it was copied
    }
    record_.through = through;
    record_.throughTime = throughTime;
    // The days stay named: after a commit that failed, its frames may still
    // surface when a day's log index is rebuilt later (another reader held
    // the log open meanwhile), and must then be found again. They go once
    // a later commit has overwritten them (OpenDay).
    return true;
  }

  // The date a row went to in the migration the record describes, without
  // a trace line; false for a row without a calendar date when none was
  // ever copied.
  bool RecordedDateOf(STAMP64 stamp, CALTIME& date) const {
    _host_time_ToLocal(&stamp, 0, &date);
    if (IsDayFileDate(date)) return true;
    date = record_.undated;
    return record_.hasUndated;
  }

  bool ReadDayRows(const MigrationRecord::Day& day, std::unordered_map<std::string, int>& rows) {
    char path[kPathSize];
    if (!DayFilePath(day.date, path)) {
      Stopped("day " + DateText(day.date) + " has no path that fits " +
              std::to_string(kPathSize - 1) + " characters");
      return false;
    }
    if (!platform::Exists(path)) return true;  // nothing landed there
    const std::string cannot = "what an earlier migration copied into day " +
                               DateText(day.date) + " cannot be read (";
    BoundSlot<DB_LOG_ITEM>& target = store_.slot(kTargetSlot);
    if (store_.OpenPath(kTargetSlot, path) == 0 || store_.Prepare(kTargetSlot) == 0) {
      Stopped(cannot + Words(target.lastFailure().diagnostic) + ")");
      store_.Close(kTargetSlot);
      return false;
    }
    char statement[kStatementSize];
    FormatText(statement, sizeof statement,
               "SELECT * FROM Log_Table WHERE logNo >= %" PRId64 " ORDER BY Log_Table.logNo asc;",
               day.from);
    SQLRETURN fetched = target.Execute(statement);
    if (fetched == SQL_SUCCESS) {
      while ((fetched = target.Fetch()) == SQL_SUCCESS) ++rows[RowKey(target.row)];
    }
    const bool read = fetched == SQL_NO_DATA;
    if (!read) Stopped(cannot + Words(target.OfStatement()) + ")");
    store_.Close(kTargetSlot);
    return read;
  }

  void Copy() {
    BoundSlot<DB_LOG_ITEM>& source = store_.slot(kSourceSlot);
    if (!SelectRemainingRows()) {
      Stopped("cannot be read (" + Words(source.OfStatement()) + ")");
      return;
    }
    SQLRETURN fetched;
    while ((fetched = source.Fetch()) == SQL_SUCCESS) {
      const CALTIME date = DateOf(source.row);
      if (!batch_.empty() && (!SameDay(date, batchDate_) || batch_.size() == kBatchRows) &&
          !Flush()) {
        break;
      }
      if (batch_.empty()) batchDate_ = date;
      batch_.push_back(Pending{source.row, false});
    }
    if (outcome_.stopped.empty()) {
      // Anything but the end of the rows (an error, a note cut short)
      // leaves rows unread; those read before it are copied.
      const ConnectionSlot::Diagnostic why = source.OfStatement();
      if (Flush() && fetched != SQL_NO_DATA) Stopped("reading stopped early (" + Words(why) + ")");
    }
    source.CloseCursor();
    CloseDay();
  }

  // The logNo of the row just inserted into the open day file (the
  // transaction holds the file's write lock, so it is the highest).
  bool LastNumber(int64_t& number) {
    BoundSlot<DB_LOG_ITEM>& target = store_.slot(kTargetSlot);
    number = 0;
    if (ReadLastLogNo(target, number) && number > 0) return true;
    Stopped("day " + DateText(openDate_) + " cannot be written (its row numbers cannot be read: " +
            Words(target.OfStatement()) + ")");
    return false;
  }

  // Writes the batch (rows of one date) in one transaction; false, the
  // migration stopped, when it could not.
  bool Flush() {
    if (batch_.empty()) return true;
    const CALTIME date = batchDate_;
    if (!OpenDay(date)) return false;
    BoundSlot<DB_LOG_ITEM>& target = store_.slot(kTargetSlot);
    const std::string day = "day " + DateText(date);
    const bool dayRecorded = RecordedDay(date) != nullptr;
    std::size_t inserted = 0;
    for (bool again = true; again;) {
      again = false;
      inserted = 0;
      int64_t first = 0;
      for (Pending& pending : batch_) {
        if (pending.refused) continue;
        if (store_.InsertItem(pending.row) == 1) {
          if (++inserted == 1 && !dayRecorded && !LastNumber(first)) {
            target.Rollback();
            CloseDay();
            return false;
          }
          continue;
        }
        const ConnectionSlot::Diagnostic why = target.OfStatement();
        if (!why.RefusedValue()) {
          target.Rollback();
          CloseDay();
          Stopped(day + " cannot be written (" + Words(why) + ")");
          return false;
        }
        pending.refused = true;
        TraceInsertFailure(dayPath_, why);
        if (target.TransactionState() != ConnectionSlot::Transaction::kOpen) {
          // The engine dropped the rows before this one with it.
          target.Rollback();
          again = true;
          break;
        }
      }
      if (again || inserted == 0 || dayRecorded) continue;
      // Before the first commit into the day: where its rows begin.
      MigrationRecord::Day recorded;
      recorded.date.year = date.year;
      recorded.date.month = date.month;
      recorded.date.day = date.day;
      recorded.from = first;
      record_.days.push_back(recorded);
      if (!WriteRecord()) {
        record_.days.pop_back();
        target.Rollback();
        CloseDay();
        return false;
      }
    }
    if (inserted == 0) {
      target.Rollback();  // every row refused: nothing to commit
    } else if (!target.Commit()) {
      const ConnectionSlot::Diagnostic why = target.OfConnection();
      target.Rollback();
      CloseDay();
      Stopped("the commit into " + day + " failed (" + Words(why) + ")");
      // Whether it landed after all is learned now, so that the record
      // says what is in the day files.
      LearnWhatLanded();
      return false;
    }
    Counted();
    if (record_.refused.size() > static_cast<std::size_t>(kMaxRefusedRows)) {
      Stopped("more than " + std::to_string(kMaxRefusedRows) + " rows refused");
      return false;
    }
    return true;
  }

  // The batch is committed: the record counts it.
  void Counted() {
    std::vector<int64_t>& refused = record_.refused;
    for (const Pending& pending : batch_) {
      const int64_t number = pending.row.logNo;
      auto at = std::lower_bound(refused.begin(), refused.end(), number);
      const bool listed = at != refused.end() && *at == number;
      if (pending.refused && !listed) refused.insert(at, number);
      if (!pending.refused && listed) refused.erase(at);
      if (number > record_.through) {
        record_.through = number;
        record_.throughTime = pending.row.logTime;
      }
    }
    batch_.clear();
  }

  bool OpenDay(const CALTIME& date) {
    if (dayOpen_ && SameDay(date, openDate_)) return true;
    if (!CloseDay()) return false;
    // Every commit of this migration is on disk and counted in `through`,
    // and any day whose rows an earlier one left unsure has been written
    // since (its rows come first): the days need no naming any longer.
    if (record_.days.size() >= kMaxRecordDays) record_.days.clear();
    openDate_ = date;
    beforeDay_ = record_;
    const std::string day = "day " + DateText(date);
    if (!DayFilePath(date, dayPath_)) {
      Stopped(day + " has no path that fits " + std::to_string(kPathSize - 1) + " characters");
      return false;
    }
    if (!platform::Exists(dayPath_)) {
      int copyError = 0;
      if (CreateDayFile(date, copyError) == 0) {
        Stopped(day + " cannot be written (there is no day-file template in the data or the "
                      "default directory)");
        return false;
      }
      if (copyError != 0) {
        Stopped(day + " cannot be written (its day file cannot be created: " +
                platform::SystemErrorText(copyError) + ")");
        return false;
      }
    }
    BoundSlot<DB_LOG_ITEM>& target = store_.slot(kTargetSlot);
    if (store_.OpenPath(kTargetSlot, dayPath_) == 0 || store_.Prepare(kTargetSlot) == 0 ||
        !target.BeginTransactions()) {
      Stopped(day + " cannot be written (" + Words(target.lastFailure().diagnostic) + ")");
      store_.Close(kTargetSlot);
      return false;
    }
    dayOpen_ = true;
    return true;
  }

  // Closes the open day file. False when the close could not confirm its
  // commits on disk (a sync at close that failed): its rows then count as
  // not copied, and the record names the day, so that a later migration
  // learns which of them are there.
  bool CloseDay() {
    if (!dayOpen_) return true;
    dayOpen_ = false;
    if (store_.Close(kTargetSlot) == 1) return true;
    const std::vector<MigrationRecord::Day> days = record_.days;
    record_ = beforeDay_;
    record_.days = days;
    Stopped("day " + DateText(openDate_) +
            ": its last commits may not be on disk (the sync at close failed)");
    return false;
  }

  CLogDb& store_;
  const char* path_;
  MigrationRecord& record_;
  const std::string& recordPath_;
  OldFileOutcome outcome_;
  ItemDates dates_;
  std::vector<Pending> batch_;
  CALTIME batchDate_{};
  bool dayOpen_ = false;
  CALTIME openDate_{};
  char dayPath_[kPathSize] = {};
  MigrationRecord beforeDay_;  // the record as the open day file found it
};

std::mutex& UpdateMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Removes a database with its side files and its migration record.
bool RemoveOldFile(const char* path, const std::string& recordPath) {
  if (!platform::RemoveDatabaseFile(path)) return false;
  ::unlink(recordPath.c_str());  // absent when nothing was ever copied
  return true;
}

// What one call did, for its closing trace line.
struct Tally {
  int migrated = 0;
  int migratedLeft = 0;  // copied whole, but the file cannot be removed
  int kept = 0;          // moved into the unmigrated folder
  int leftInPlace = 0;   // not copied whole, and not moved
};

// A file whose rows are all in the day files: only its removal is left.
void RemoveMigrated(const char* path, MigrationRecord& record, const std::string& recordPath,
                    Tally& tally) {
  if (RemoveOldFile(path, recordPath)) {
    ++tally.migrated;
    return;
  }
  const std::string why = "it cannot be removed (" + platform::SystemErrorText(errno) + ")";
  if (record.reason != why) {
    record.reason = why;
    WriteMigrationRecord(recordPath.c_str(), record);  // for dbutil; the trace says it too
  }
  _host_util_Trace("Old log %s migrated, left in place: %s\r\n", path, why.c_str());
  ++tally.migratedLeft;
}

void MigrateOne(CLogDb& store, const char* title, const char* path,
                const std::vector<std::string>& recordFolders, const char* unmigratedFolder,
                Tally& tally) {
  MigrationRecord record;
  std::string recordPath;
  const std::string beside = MigrationRecordPath(path);
  const RecordSearch search = FindMigrationRecord(path, recordFolders, record, recordPath);
  if (search == RecordSearch::kUnreadable) {
    // Without it, rows that were copied could be copied again.
    const std::string why =
        errno == EINVAL ? "not a record this library reads" : platform::SystemErrorText(errno);
    _host_util_Trace("Old log %s not migrated: its migration record %s cannot be read (%s); "
                     "left in place\r\n",
                     path, beside.c_str(), why.c_str());
    ++tally.leftInPlace;
    return;
  }
  if (search == RecordSearch::kNone) {
    record = MigrationRecord{};
    record.file = FileName(path);
    platform::IdentityOf(path, record.identity);
  } else if (recordPath != beside) {
    // Left apart from its file (the file moved back by hand): it goes
    // with the file again from now on.
    if (!platform::RenameNoReplace(recordPath.c_str(), beside.c_str())) {
      _host_util_Trace("Old log %s not migrated: its migration record %s cannot be moved beside "
                       "it (%s); left in place\r\n",
                       path, recordPath.c_str(), platform::SystemErrorText(errno).c_str());
      ++tally.leftInPlace;
      return;
    }
  }
  recordPath = beside;
  // Made before anything else: a file whose record cannot be written is not
  // touched, so that no kept file is ever without one.
  if (search == RecordSearch::kNone && !WriteMigrationRecord(recordPath.c_str(), record)) {
    _host_util_Trace("Old log %s not migrated: its migration record %s cannot be written (%s); "
                     "left in place\r\n",
                     path, recordPath.c_str(), platform::SystemErrorText(errno).c_str());
    ++tally.leftInPlace;
    return;
  }
  if (record.migrated) {
    RemoveMigrated(path, record, recordPath, tally);
    return;
  }
  // The slots are closed again when MigrateOldFile returns, so the old file
  // is deleted or moved only after every copied row is committed.
  const OldFileOutcome outcome = MigrateOldFile(store, path, record, recordPath);
  if (outcome.Complete()) {
    record.migrated = true;
    record.days.clear();
    record.reason.clear();
    // Should this fail, the record on disk still names the days the rows
    // went to, and a later migration learns that they are all there.
    WriteMigrationRecord(recordPath.c_str(), record);
    RemoveMigrated(path, record, recordPath, tally);
    return;
  }
  const std::string reason = outcome.Describe();
  record.reason = reason;
  // Best effort (a full disk): the record on disk names the days of every
  // commit already, and the trace gives the reason.
  WriteMigrationRecord(recordPath.c_str(), record);
  char movedTo[kPathSize];
  if (MoveAsideUnmigrated(path, title, movedTo)) {
    _host_util_Trace("Old log %s not fully migrated: %s; kept as %s\r\n", path, reason.c_str(),
                     movedTo);
    ++tally.kept;
  } else {
    _host_util_Trace("Old log %s not fully migrated: %s; could not be moved into %s/ (%s), "
                     "left in place\r\n",
                     path, reason.c_str(), unmigratedFolder,
                     platform::SystemErrorText(errno).c_str());
    ++tally.leftInPlace;
  }
}

// Whether an old file's rows are all in the day files already.
bool RecordedAsMigrated(const char* path) {
  MigrationRecord record;
  return ReadMigrationRecord(MigrationRecordPath(path).c_str(), record) && record.migrated;
}

}  // namespace

std::string OldFileOutcome::Describe() const {
  std::string reasons = stopped;
  if (refusedRows > 0) {
    reasons += (reasons.empty() ? "" : "; ") + std::string("rows refused: ") +
               std::to_string(refusedRows);
  }
  return reasons;
}

OldFileOutcome MigrateOldFile(CLogDb& store, const char* path, MigrationRecord& record,
                              const std::string& recordPath) {
  return FileCopy(store, path, record, recordPath).Run();
}

int HasOldFormatLogs() {
  int found = 0;
  ForEachOldFormatFile([&found](const char*, const char* path) {
    if (RecordedAsMigrated(path)) return true;  // nothing of it is waiting
    found = 1;
    return false;  // the first one answers the question
  });
  return found;
}

int MigrateOldFormatLogs(int migrate) {
  std::lock_guard<std::mutex> serialised(UpdateMutex());
  std::vector<std::pair<std::string, std::string>> files;  // title, path
  ForEachOldFormatFile([&files](const char* title, const char* path) {
    files.emplace_back(title, path);
    return true;
  });
  if (files.empty()) return 1;
  char logFolder[kPathSize];
  char unmigrated[kPathSize];
  if (!LogFolderPath(logFolder) || !ComposeUnmigratedFolder(unmigrated)) return 1;
  // A folder in which nothing can be made or removed (a read-only file
  // system, no write permission) would fail every step: it stays as it is.
  if (!platform::MayChangeEntriesIn(logFolder)) {
    _host_util_Trace("Old logs in %s not %s: no file can be made or removed there (%s)\r\n",
                     logFolder, migrate != 0 ? "migrated" : "deleted",
                     platform::SystemErrorText(errno).c_str());
    return 1;
  }
  if (migrate == 0) {
    int deleted = 0;
    int notRemoved = 0;
    for (const auto& [title, path] : files) {
      if (RemoveOldFile(path.c_str(), MigrationRecordPath(path.c_str()))) {
        ++deleted;
      } else {
        _host_util_Trace("Old log %s could not be removed (%s)\r\n", path.c_str(),
                         platform::SystemErrorText(errno).c_str());
        ++notRemoved;
      }
    }
    _host_util_Trace("Old logs: %d deleted unread, %d could not be removed\r\n", deleted,
                     notRemoved);
    return 1;
  }
  CLogDb store;  // temporary: never started, no queue, no writer
  const std::vector<std::string> recordFolders = {logFolder, unmigrated};
  Tally tally;
  for (const auto& [title, path] : files) {
    MigrateOne(store, title.c_str(), path.c_str(), recordFolders, unmigrated, tally);
  }
  _host_util_Trace("Old logs: %d migrated, %d migrated but left in place, %d kept in %s/, %d not "
                   "fully migrated and left in place\r\n",
                   tally.migrated, tally.migratedLeft, tally.kept, unmigrated, tally.leftInPlace);
  return 1;
}

}  // namespace db_utils
