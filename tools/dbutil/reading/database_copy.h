// Copying one database file of a data folder, possibly in use by a running
// host, into a new file through SQLite's online backup: the copy is one
// consistent state of the database, with what the host's WAL holds. The
// source is read through a read-only connection that takes SQLite's locks,
// and side files that the read creates are removed again. The copy is left in
// rollback-journal mode, a single self-contained file (the library's driver
// sets its own journal mode when it opens it), and is synced to disk.
//
// Pages are copied in steps so that progress can be shown. When a writer
// changes the source between two steps SQLite starts the copy over; after
// the second such restart the rest is copied in one step, under one read
// transaction, which a writer in WAL mode does not block.
//
// Thread-safety: one copy per thread.
#pragma once

#include <functional>
#include <string>

namespace dbutil {

// progress(fraction) after each step; returns false to stop the copy, which
// then throws ToolError. Throws ToolError naming the file when the source
// cannot be read or the target not written. The target must not exist.
void CopyDatabase(const std::string& source, const std::string& target,
                  const std::function<bool(double)>& progress);

// Flushes a file's or a folder's content to stable storage; throws
// ToolError naming the path on failure.
void SyncPath(const std::string& path);

}  // namespace dbutil
