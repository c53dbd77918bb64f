// Key files: each account's password lives outside the database, encoded
// by the host cipher under the account's stamp usKey, in the file
// "<key folder>%08X%08X.dat" named after that stamp (upper half first).
// The file holds exactly the 256 bytes the cipher produced. The cipher
// authenticates them and binds the stamp in, so a tampered, truncated or
// foreign key file does not decode and its account is never delivered.
//
// Key files are only ever created, never removed: the file of a deleted
// account and the previous file of an updated account stay.
//
// Thread-safety: the functions keep no state; distinct stamps name distinct
// files, and a file is placed by a rename, so a reader sees the whole old
// file or the whole new one.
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
// writes the key file atomically (mode 0600). On success item.usKey holds
// the new stamp; on failure (cipher or file) item is unchanged.
bool WriteKeyFile(DB_USER_ITEM& item, const char* keyFolder);

// Reads the key file of item.usKey and decodes it into item.usPassword.
// False when the file cannot be opened or does not decode; item.usPassword
// then holds no part of a password.
bool ReadKeyFile(DB_USER_ITEM& item, const char* keyFolder);

}  // namespace db_utils
