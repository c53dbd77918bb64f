// Putting the account templates in place: "<default>/user.mdb" copied into
// the data directory (replacing a file there) and the files of
// "<default>/Key" into "<data>/Key", which is then made private to the
// owner (0700), since it holds the encoded passwords.
//
// Thread-safety: runs inside the user store's start, which overlaps no
// other call of the store.
#pragma once

#include "frame/database_paths.h"

namespace db_utils {

// 0 when the template database is missing (nothing copied) or the template
// Key folder is missing (the copied user.mdb stays); else 1. The results
// of the copies themselves are not consulted: a failed copy shows later.
int CopyUserTemplates();

// Restricts "<data>/Key" to its owner (0700); harmless when it is missing.
void RestrictKeyFolder();

}  // namespace db_utils
