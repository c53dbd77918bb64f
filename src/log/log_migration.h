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
//  - Every insert is committed when it returns (the driver runs in
//    autocommit), and both slots are closed before the old file is touched,
//    so a crash during a migration leaves the old file whole; a second run
//    then copies its rows again (at worst rows appear twice).
//  - A file migrated completely is deleted with its side files.
//  - A file whose migration was incomplete (it or a day file could not be
//    opened, prepared or created, its SELECT or a fetch failed, a row failed
//    to insert) is moved into Log/unmigrated/ with all its rows instead
//    (log_migration_aside.h); rows of the days that were available have been
//    copied already. A failed insert traces "DBInsert Fail..." and the
//    migration goes on with the next row; a day whose file cannot be made
//    ready is skipped and the rows of the other days are still copied.
//  - With migrate == 0 the host asked for the old files to go unread: they
//    are deleted without migrating.
//
// Thread-safety: MigrateOldFormatLogs must not run on two threads at once
// (both would migrate and then delete the same files); it serialises its
// callers on a process-wide mutex as a guard, so a second caller waits and
// then finds what the first left. It may run while the process-wide log
// store writes: the temporary store has connections of its own.
#pragma once

#include "log/log_store.h"

namespace db_utils {

// The statement that reads an old file, in logNo order; "SELECT *" lands the
// leading four columns in the bound row.
inline constexpr const char kOldRowsStatement[] =
    "SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;";

// Copies every row of the old-format file at path into the day files through
// store's slots (both closed before and after). True when every row was read
// and inserted; the file itself is left alone.
bool MigrateOldFile(CLogDb& store, const char* path);

}  // namespace db_utils
