// Migration of old-format log files into day files (the work behind
// _db_utils_Update; _db_utils_IsOldVer only asks whether such a file is
// waiting).
//
// Each old file's rows are read in logNo order through slot 1 of a temporary
// log store and inserted through slot 0 into the day file of each row's local
// date (created from the template when missing); the day files assign new
// logNo values, logTime, logType and logNote are kept. A change of date
// closes slot 0 and opens the next day file.
//
// No row is inserted twice, whatever stops a migration and whoever takes it
// up again (a later call, dbutil migrate, a retry of a kept file): each old
// file has a migration record beside it (migration_record.h) that says which
// of its rows are in the day files.
//  - The rows of one day file are committed in batches of up to 1,000, each
//    durable before the next starts. Before the first commit into a day, the
//    record names that day and the first logNo the migration's rows took in
//    it. A commit that failed, or a crash at any moment, can therefore be
//    checked: the rows that landed are in those days from those numbers on,
//    and the next migration of the file learns them first and copies only
//    the rest.
//  - A migration stops at the first failure that is not a refused value:
//    the old file or a day file that cannot be opened, created, prepared,
//    read or written, a commit that fails, a record that cannot be written.
//    A row that a day file refuses (a rejected value) traces "DBInsert
//    Fail...", is listed in the record, and the migration goes on; a retry
//    tries it again.
//  - A file copied whole is recorded as migrated and deleted with its side
//    files and its record. When it cannot be deleted (an immutable file, a
//    sticky folder, a network file system), it stays "migrated, left in
//    place" with its record beside it, and is never copied again, only the
//    deletion tried again.
//  - A file not copied whole is moved into Log/unmigrated/ with its side
//    files and its record (log_migration_aside.h); out of the Log folder it
//    no longer counts as waiting. When it cannot be moved it stays in Log/
//    and the next call takes it up where it stopped.
//  - A Log folder in which no entry can be made or removed (a read-only file
//    system, no write permission) is left untouched, with one trace line.
//  - With migrate == 0 the host asked for the old files to go unread: they
//    are deleted without migrating, their records with them.
//
// The record in the trace, since _db_utils_Update answers 1 whatever
// happened: each file that was not copied and removed gets one line that
// names it, says why and where it is now:
//   "Old log <path> migrated, left in place: it cannot be removed (<cause>)"
//   "Old log <path> not fully migrated: <reason>; kept as <new path>"
//   "Old log <path> not fully migrated: <reason>; could not be moved into
//    <data>/Log/unmigrated/ (<cause>), left in place"
//   "Old log <path> could not be removed (<cause>)"        (migrate == 0)
// and each call that found old files ends with one line that counts them:
//   "Old logs: <n> migrated, <r> migrated but left in place, <k> kept in
//    <data>/Log/unmigrated/, <m> not fully migrated and left in place"
//   "Old logs: <n> deleted unread, <m> could not be removed"  (migrate == 0)
// A reason names the failed step with the driver's or the system's words:
// "cannot be read (...)", "day 2024-03-02 cannot be written (...)", "rows
// refused: 2", "the commit into day 2024-03-02 failed (...)", "reading
// stopped early (...)", "its migration record ... cannot be written (...)".
//
// Thread-safety: MigrateOldFormatLogs must not run on two threads at once
// (both would migrate and then delete the same files); it serialises its
// callers on a process-wide mutex as a guard, so a second caller waits and
// then finds what the first left. It may run while the process-wide log
// store writes: the temporary store has connections of its own.
#pragma once

#include <string>

#include "log/log_store.h"
#include "log/migration_record.h"

namespace db_utils {

// The statement that reads an old file, in logNo order; "SELECT *" lands the
// leading four columns in the bound row.
inline constexpr const char kOldRowsStatement[] =
    "SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;";

// The most refused rows one file's record lists; at one more the migration
// of the file stops (the day files evidently refuse its rows).
inline constexpr int kMaxRefusedRows = 32;

// What became of one old file's rows in one migration.
struct OldFileOutcome {
  std::string stopped;  // why the copy stopped before the last row; empty: it did not
  int refusedRows = 0;  // rows the day files refused (in the record)

  // Every row is in the day files.
  bool Complete() const { return stopped.empty() && refusedRows == 0; }
  // The reasons, joined by "; " (empty when complete).
  std::string Describe() const;
};

// Copies the rows of the old-format file at path that record does not count
// as copied into the day files, through store's slots (both closed before
// and after), keeping record (at recordPath) up to date as it goes. The file
// itself is left alone.
OldFileOutcome MigrateOldFile(CLogDb& store, const char* path, MigrationRecord& record,
                              const std::string& recordPath);

}  // namespace db_utils
