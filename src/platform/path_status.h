// Questions about what sits at a path, asked without opening anything.
//
// Thread-safety: free functions without state; safe from any thread.
#pragma once

namespace db_utils::platform {

// True when any file-system entry exists at path: a file, a directory, a
// special file or a symbolic link, even a dangling one (lstat). A caller
// that then copies into place must not meet an entry in its way.
bool Exists(const char* path);

// True when path names a directory (symbolic links followed) that we may
// search, i.e. enter and reach names through (effective ids, X_OK).
bool IsEnterableDirectory(const char* path);

}  // namespace db_utils::platform
