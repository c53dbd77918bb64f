// Writing a whole file so that a crash never leaves it half-written: the
// bytes go into a temporary file in the same folder, are flushed, and the
// temporary file is renamed over the path; the folder is then flushed too.
//
// Thread-safety: safe from any thread. Concurrent writers of one path each
// land whole; the last rename wins.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace db_utils::platform {

// Writes size bytes as the new content of path, replacing a file there. The
// new file has mode (less the umask), e.g. 0600 for a key file. False with
// errno set on failure: the old file, if any, is unchanged and no temporary
// file remains.
bool WriteFileAtomically(const char* path, const void* bytes, std::size_t size,
                         mode_t mode);

}  // namespace db_utils::platform
