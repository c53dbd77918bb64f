// Questions about what sits at a path, asked without opening anything.
//
// Thread-safety: free functions without state; safe from any thread.
#pragma once

#include <sys/types.h>

namespace db_utils::platform {

// Which file a path names: its device and inode. A file removed and created
// anew, or replaced by a rename, under the same name has another identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// True when any file-system entry exists at path: a file, a directory, a
// special file or a symbolic link, even a dangling one (lstat). A caller
// that then copies into place must not meet an entry in its way.
bool Exists(const char* path);

// True when path names a directory (symbolic links followed) that we may
// search, i.e. enter and reach names through (effective ids, X_OK).
bool IsEnterableDirectory(const char* path);

// True when this process may create and remove entries in the folder
// (effective ids, W_OK and X_OK, which also answers a read-only file system
// and an immutable folder); false with errno (EROFS, EACCES, EPERM, ...)
// when it may not or the folder cannot be examined.
bool MayChangeEntriesIn(const char* folder);

// True when the file system holding path has no block left that this
// process may use (statvfs: the blocks free to everyone, or to root those
// kept for it too), so that writes there fail for want of space.
bool NoSpaceLeftFor(const char* path);

// The identity of the file path names (symbolic links followed); false with
// errno set when there is none (ENOENT) or it cannot be examined.
bool IdentityOf(const char* path, FileIdentity& out);

}  // namespace db_utils::platform
