// Writing a whole file so that a crash never leaves it half-written: the
// bytes go into a temporary file in the same folder, are flushed, and the
// temporary file is moved onto the path (never over an existing entry, or
// over the file it replaces); the folder is then flushed too.
//
// Thread-safety: safe from any thread. Of concurrent writers of one path
// (in any processes) exactly one succeeds; its file lands whole.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace db_utils::platform {

// Writes size bytes as a new file at path with mode (less the umask), e.g.
// 0600 for a key file. When an entry exists at path, even one placed
// meanwhile, false with errno EEXIST and the entry untouched. False with
// errno set on any other failure. No temporary file remains either way.
bool WriteFileNoReplace(const char* path, const void* bytes, std::size_t size, mode_t mode);

// The same, but a file at path is replaced: a reader, and a crash or power
// cut at any moment, finds either the old file whole or the new one. False
// with errno set when the new file could not be placed (the old one then
// stays) or only the folder's sync failed (it may not survive a power cut).
bool WriteFileReplace(const char* path, const void* bytes, std::size_t size, mode_t mode);

}  // namespace db_utils::platform
