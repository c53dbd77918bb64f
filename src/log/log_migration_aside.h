// Keeping an old-format log file whose migration was incomplete: instead of
// being deleted with rows that never reached a day file, it is moved into
// "<data>/Log/unmigrated/" under its own name, together with its database
// side files (-wal, -shm, -journal) and its migration record
// (migration_record.h). Out of the Log folder it no longer counts as an
// old-format file, so the host is not asked again, and every row stays
// readable there. A retry (dbutil migrate --retry) moves it back the same
// way, and the migration takes it up where its record says it stopped.
//
// A file of the same name already in unmigrated/ is never replaced: the moved
// file takes the first free name "<title>.1.mdb", "<title>.2.mdb", ... (a
// name is free when neither it nor any of its companions exists). Each move
// is a no-replace rename, so a name taken meanwhile is skipped, not
// overwritten.
//
// Crash order: the main file moves first, then its side files, then its
// record. A crash in between leaves the side files in the old folder beside
// no main file (they match no pattern of the Log folder), never a database
// robbed of its WAL; and a record left behind is found again by the file's
// identity (FindMigrationRecord).
//
// Thread-safety: no state; callers must not move the same file from two
// threads at once (the migration runs one call at a time).
#pragma once

#include "frame/text_buffer.h"

namespace db_utils {

// The most numbered names tried before a file is left where it is.
inline constexpr int kMaxUnmigratedSuffix = 999;

// The unmigrated folder of the data directory (ComposeUnmigratedFolderOf)
// into folder; false when there is no data directory or the path does not
// fit.
bool ComposeUnmigratedFolder(char (&folder)[kPathSize]);

// Moves the database at path (title: its file name without ".mdb") into the
// unmigrated folder, creating the folder when missing. True when the main
// file was moved; movedTo then holds its new path. False with errno when it
// could not be moved (it then stays at path, whole).
bool MoveAsideUnmigrated(const char* path, const char* title, char (&movedTo)[kPathSize]);

// Moves a kept database back into logFolder under name, with its side files
// and its record. False with errno (EEXIST: the name is taken there) when
// the main file could not be moved; nothing has moved then.
bool MoveBackFromUnmigrated(const char* keptPath, const char* logFolder, const char* name,
                            char (&movedTo)[kPathSize]);

}  // namespace db_utils
