#include "user/user_list.h"

#include <cstring>
#include <new>

namespace db_utils {

AppendResult AppendUserItem(DB_USER_LIST& list, const DB_USER_ITEM& row) {
  // Tested as count < 63 rather than count + 1 < 64 so that a count near
  // the top of its range cannot wrap around and index past the slots.
  if (list.count >= kUserListLimit) return AppendResult::kFull;
  DB_USER_ITEM*& slot = list.items[list.count];
  if (slot == nullptr) {
    slot = new (std::nothrow) DB_USER_ITEM{};
    if (slot == nullptr) return AppendResult::kOutOfMemory;
  }
  *slot = row;
  ++list.count;
  return AppendResult::kAdded;
}

void ReleaseLocalList(DB_USER_LIST& list) {
  for (DB_USER_ITEM*& slot : list.items) {
    if (slot == nullptr) break;
    explicit_bzero(slot, sizeof *slot);  // it may hold a decoded password
    delete slot;
    slot = nullptr;
  }
  list.count = 0;
}

}  // namespace db_utils
