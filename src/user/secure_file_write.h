// Writing a small file so that no half-written version is ever in place:
// the bytes go into a temporary file created exclusively in the same folder
// with the final mode, are flushed to disk, and the temporary is renamed
// over the path; the folder is then flushed too.
//
// Private to the user store until the platform layer's atomic write is
// available here; the signature is the same.
//
// Thread-safety: safe from any thread; concurrent writers of one path each
// land whole, the last rename wins.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace db_utils::user_io {

// False on failure; the old file, if any, is unchanged and no temporary
// file remains.
bool WriteFileAtomically(const char* path, const void* bytes, std::size_t size, mode_t mode);

}  // namespace db_utils::user_io
