// Key files: each account's password lives outside the database, encoded
// by the host cipher under the account's stamp usKey, in the file
// "<key folder>%08X%08X.dat" named after that stamp (upper half first).
// The file holds exactly the 256 bytes the cipher produced. The cipher
// authenticates them and binds the stamp in, so a tampered, truncated or
// foreign key file does not decode and its account is never delivered.
//
// Key files are created, and removed in two cases only: the file of a write
// that did not happen (the database refused it, or it failed before any of
// it could land: never one whose commit may still land), and the file of a
// deleted account once its row's delete is on disk. The previous file of an
// updated account stays.
//
// Thread-safety: the functions keep no state; distinct stamps name distinct
// files, a file is placed by a no-replace rename, so a reader sees a whole
// file, and two writers (of any processes) never share one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db_utils/db_utils.h"

namespace db_utils {

inline constexpr std::size_t kKeyFileSize = 256;

// "<data>/Key/" into buf[size]; false when it does not fit or there is no
// data directory.
bool ComposeKeyFolder(char* buf, std::size_t size);
// The same for a given data directory (another data folder's, a copy's).
bool ComposeKeyFolderOf(const char* dataDir, char* buf, std::size_t size);

// keyFolder (ending in '/') + the 16 upper-case hex digits of stamp + ".dat".
// False when the path does not fit.
bool ComposeKeyFilePath(char* buf, std::size_t size, const char* keyFolder, STAMP64 stamp);

// Takes a new stamp, encodes all 64 bytes of item.usPassword under it and
// writes the key file atomically (mode 0600), never over an existing file:
// a stamp whose file exists (another process's account) is passed over for
// the next. On success item.usKey holds the new stamp; on failure (cipher
// or file) item is unchanged.
bool WriteKeyFile(DB_USER_ITEM& item, const char* keyFolder);

// Removes the key file of stamp (written for a row that was never stored,
// or of an account whose delete is on disk) and syncs the key folder, so
// that the removal survives a power cut. Best effort: a file that cannot be
// removed names no account and is read by nobody.
void RemoveKeyFile(const char* keyFolder, STAMP64 stamp);

// Reads the key file of item.usKey and decodes it into item.usPassword.
// False when the file cannot be opened or does not decode; item.usPassword
// then holds no part of a password.
bool ReadKeyFile(DB_USER_ITEM& item, const char* keyFolder);

}  // namespace db_utils
