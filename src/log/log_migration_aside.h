// Keeping an old-format log file whose migration was incomplete: instead of
// being deleted with rows that never reached a day file, it is moved into
// "<data>/Log/unmigrated/" under its own name, together with its database
// side files (-wal, -shm, -journal). Out of the Log folder it no longer
// counts as an old-format file, so the host is not asked again, and every
// row stays readable there.
//
// A file of the same name already in unmigrated/ is never replaced: the moved
// file takes the first free name "<title>.1.mdb", "<title>.2.mdb", ... (a
// name is free when neither it nor any of its side files exists). Each move
// is a no-replace rename, so a name taken meanwhile is skipped, not
// overwritten.
//
// Crash order: the main file moves first, then its side files. A crash in
// between leaves the side files in Log/ beside no main file (they match no
// pattern of the Log folder), never a database in Log/ robbed of its WAL.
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
// file was moved; movedTo then holds its new path. False when it could not
// be moved (it then stays at path, whole).
bool MoveAsideUnmigrated(const char* path, const char* title, char (&movedTo)[kPathSize]);

}  // namespace db_utils
