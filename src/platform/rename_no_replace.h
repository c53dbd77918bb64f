// Moving a file or folder to a new name only when no entry has that name:
// the one no-replace placement of the library and its tool (write-aside
// copies, the master key, old logs moved aside, a finished backup).
//
// Thread-safety: free function; atomic against other callers, so of several
// racing onto one name exactly one succeeds.
#pragma once

namespace db_utils::platform {

// Renames from onto to unless an entry exists at to: then false with errno
// EEXIST and both names unchanged. Uses renameat2's no-replace mode; on a
// file system without it (EINVAL, ENOSYS, EOPNOTSUPP) a hard link, which is
// just as exclusive, followed by removing the old name. A folder cannot be
// linked: there it is a plain rename onto a name found free, which can only
// ever replace an empty folder made in between (a taken non-empty folder or
// a file makes it fail). False with errno set on any other failure. The
// containing folder is not synced here.
bool RenameNoReplace(const char* from, const char* to);

}  // namespace db_utils::platform
