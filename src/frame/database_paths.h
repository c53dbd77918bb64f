// The account and bookmark databases of a directory: "<dir>/user.mdb" and
// "<dir>/mark.mdb" (names from user/account_database.h and
// mark/mark_database.h), in the data directory (the stores) and in the
// default directory (their templates). The day files have their own rules
// (log/day_files.h).
//
// Thread-safety: pure functions on the buffers they are given.
#pragma once

#include <cstddef>

namespace db_utils {

// Into buf[size]; false when dir is null or the path does not fit (a cut
// path would name another file).
bool ComposeUserDatabasePath(char* buf, std::size_t size, const char* dir);
bool ComposeMarkDatabasePath(char* buf, std::size_t size, const char* dir);

}  // namespace db_utils
