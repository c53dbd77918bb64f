// Migration of old-format log files into day files (the work behind
// _db_utils_Update; _db_utils_IsOldVer only asks whether such a file exists).
//
// Each old file's rows are read in logNo order through slot 1 of a temporary
// log store and inserted through slot 0 into the day file of each row's local
// date (created from the template when missing); the day files assign new
// logNo values, logTime, logType and logNote are kept. A change of date
// closes slot 0 and opens the next day file.
//
// No rows are lost:
//  - The rows of one day file are committed in batches, each durable before
//    the next starts and the last before slot 0 closes; both slots are
//    closed before the old file is touched. So a crash during a migration
//    leaves the old file whole; a second run then copies its rows again (at
//    worst rows appear twice).
//  - A file migrated completely is deleted with its side files.
//  - A file whose migration was incomplete (it or a day file could not be
//    opened, prepared or created, its SELECT or a fetch failed, a row failed
//    to insert or a batch to commit) is moved into Log/unmigrated/ with all
//    its rows instead (log_migration_aside.h); rows of the days that were
//    available have been copied already. A failed insert traces "DBInsert
//    Fail..." and the migration goes on with the next row; a day whose file
//    cannot be made ready stops the copy of that file.
//  - With migrate == 0 the host asked for the old files to go unread: they
//    are deleted without migrating.
//
// The record: _db_utils_Update answers 1 whatever happened, so the trace
// says it. Each file that was not copied whole gets one line that names it,
// says why and where it is now:
//   "Old log <path> not fully migrated (<reason>), kept as <new path>"
//   "Old log <path> not fully migrated (<reason>) and could not be moved
//    into <data>/Log/unmigrated/; left in place"
// and each call that found old files ends with one line that counts them:
//   "Old logs: <n> migrated, <k> kept in <data>/Log/unmigrated/, <m> left in place"
//   "Old logs: <n> deleted unread"                       (migrate == 0)
// Log/unmigrated/ (its name in log_titles.h) is the place to look afterwards.
//
// Thread-safety: MigrateOldFormatLogs must not run on two threads at once
// (both would migrate and then delete the same files); it serialises its
// callers on a process-wide mutex as a guard, so a second caller waits and
// then finds what the first left. It may run while the process-wide log
// store writes: the temporary store has connections of its own.
#pragma once

#include "frame/text_buffer.h"
#include "log/log_store.h"

namespace db_utils {

// The statement that reads an old file, in logNo order; "SELECT *" lands the
// leading four columns in the bound row.
inline constexpr const char kOldRowsStatement[] =
    "SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;";

// What became of one old file's rows.
struct OldFileOutcome {
  bool unreadable = false;  // it could not be opened, prepared or read from
  bool dayBlocked = false;  // the day file of blockedDay could not be made ready
  CALTIME blockedDay{};
  int refusedRows = 0;       // inserts the day files refused
  bool batchLost = false;    // a batch of inserted rows did not commit
  bool readStopped = false;  // a fetch failed before the last row

  // Every row was read and inserted.
  bool Complete() const;
  // The reasons, joined by "; ": "cannot be read", "day 2024-03-02 cannot
  // be written", "rows refused: 2", ... (empty when complete).
  void Describe(char (&buf)[kNoteSize]) const;
};

// Copies every row of the old-format file at path into the day files through
// store's slots (both closed before and after); the file itself is left
// alone.
OldFileOutcome MigrateOldFile(CLogDb& store, const char* path);

}  // namespace db_utils
