// Deleting a database file together with the side files that the database
// engine keeps next to it.
//
// SQLite keeps state beside a database "x" (database_side_files.h) and
// applies it to whatever file is named x when it is opened. A side file left
// behind after x is deleted would therefore be applied to the next file
// created under that name (a day file made from the template, say) and
// corrupt it.
//
// Thread-safety: safe from any thread. Deleting a database that another
// connection holds open is allowed by the system; that connection keeps
// working on the removed file.
#pragma once

#include <iterator>

#include "platform/database_side_files.h"
#include "platform/path_status.h"

namespace db_utils::platform {

// Deletes path, then its side files path-wal, path-shm and path-journal
// where present. True when no entry remains at path afterwards (it was
// deleted or was already absent); false with errno set when path could not
// be deleted, in which case the side files are left alone.
//
// Order: the main file goes first. If it cannot be deleted, the database
// stays whole, because its side files are part of its state (a hot journal
// or an uncheckpointed WAL without its main file is harmless, but a main file
// robbed of them can lose committed data or be left half-rolled-back). If the
// process dies between the two steps, side files without a main file remain;
// a later call on the same path, which also sweeps the side files of a main
// file that is already absent, removes them.
bool RemoveDatabaseFile(const char* path);

// Which side files sat beside a database at one moment: the identity of
// each that was there.
struct SideFiles {
  static constexpr int kCount = static_cast<int>(std::size(kDatabaseSideSuffixes));
  FileIdentity identity[kCount];
  bool present[kCount] = {};
};
SideFiles SideFilesOf(const char* path);

// Removes the side files of `had` that the side-file names of path still
// name (the same device and inode), and leaves any others alone.
//
// For a database that was removed or replaced under an open connection:
// SQLite then leaves that connection's side files in place when it closes,
// and whatever file next takes the name would have them applied to it. Side
// files that came with a replacement have other identities and stay.
void RemoveLeftSideFiles(const char* path, const SideFiles& had);

}  // namespace db_utils::platform
