// Creation of a directory and all its missing parents.
//
// Thread-safety: safe from any thread; a directory created concurrently by
// another thread or process counts as existing.
#pragma once

#include <sys/types.h>

#include <string>

namespace db_host {

// Creates every missing directory of dir (dir itself included) with mode
// (reduced by the umask), each synced into its parent. Returns true when dir
// exists as a directory at the end, every level it made durable; on false,
// errno tells why (ENOTDIR when a non-directory is in the way). Empty
// components ("a//b") are skipped.
bool MakeDirectoryChain(const std::string& dir, mode_t mode);

}  // namespace db_host
