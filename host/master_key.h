// The secret master key under which account passwords are encrypted.
//
// It lives in the file named by DB_UTILS_MASTER_KEY_FILE, by default
// <data directory>/master.key: exactly 32 bytes from the system random
// source, mode 0600. The first encryption creates it (and its folder, 0700)
// atomically: the key is written to a temporary file in the same folder,
// synced, and then moved into place without replacing, so racing creators
// (threads or processes) all end up with the one key that got there first,
// and a crash never leaves a partial key file under the real name. An
// existing file of any other size is refused, never replaced.
//
// Thread-safety: LoadMasterKey may be called from any thread. The key is
// cached in memory (locked against swapping where allowed) for the path it
// came from; a change of the setting loads the key of the new path. A key
// file swapped behind the process's back under the same path is not noticed.
#pragma once

#include <cstddef>

#include "master_key_path.h"

namespace db_host {

enum class IfMissing { kFail, kCreate };

// Copies the master key into key. Returns false when the key file cannot be
// read (or, with kCreate, cannot be created).
bool LoadMasterKey(IfMissing if_missing, unsigned char (&key)[kMasterKeyBytes]) noexcept;

}  // namespace db_host
