// The process-wide user store pointer, null while the store does not exist.
//
// Thread-safety: see StorePointer: read by every export without a lock;
// set and cleared only inside _db_utils_Init and _db_utils_Exit.
#pragma once

#include "frame/store_pointer.h"
#include "user/user_store.h"

namespace db_utils {

StorePointer<CUserDb>& UserStore();

}  // namespace db_utils
