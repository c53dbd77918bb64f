// The account database's name in the data directory, and the rule by which
// a start of the user store provisions: only when nothing at all exists at
// "<data>/user.mdb" (no file, folder or link, not even a dangling one) does
// the start put the templates in place and create the default
// administrator. Once anything is there, no start examines the accounts.
// Header-only so that the operator tool forecasts a start exactly as the
// library decides it.
//
// Thread-safety: pure functions over the file system.
#pragma once

#include <sys/stat.h>

namespace db_utils {

inline constexpr char kUserDatabaseName[] = "user.mdb";

// True when a start of the user store would provision, given the path of
// the account database.
inline bool UserStartProvisions(const char* userDatabasePath) {
  struct stat st;
  return ::lstat(userDatabasePath, &st) != 0;
}

}  // namespace db_utils
