// Copying a file into place so that the target path never holds a
// half-written file: the content goes into a temporary file in the target's
// folder, is flushed to disk, and is then moved onto the target in one step.
//
// The copy gets the source's permission bits plus owner read and write (the
// library copies database templates that it then writes to), less the umask.
// A source that is not a regular file (a folder, a device) is refused:
// errno EISDIR or EINVAL.
//
// Thread-safety: free functions; safe from any thread. Two threads copying
// onto the same target with CopyFileNoReplace: exactly one copy lands.
#pragma once

#include <memory>

#include "platform/sibling_temp_file.h"

namespace db_utils::platform {

// Copies from onto to unless an entry exists at to: then nothing changes and
// the result is false with errno EEXIST. False with errno set on any other
// failure; the target is then absent or untouched, and no temporary file
// remains.
bool CopyFileNoReplace(const char* from, const char* to);

// The first half of either copy: the content of from in a new temporary
// file beside to, not yet synced and still open, for a caller that changes
// it before it syncs and places it (or lets it go, which removes it). Null
// with errno set on failure; no temporary file remains then.
std::unique_ptr<SiblingTempFile> CopyFileAside(const char* from, const char* to);

// Copies from onto to, replacing a file that is there (atomically: readers
// see the old or the new content). False with errno set on failure; the old
// target, if any, stays as it was, and no temporary file remains.
bool CopyFileReplace(const char* from, const char* to);

}  // namespace db_utils::platform
