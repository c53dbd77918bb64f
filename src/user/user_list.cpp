#include "user/user_list.h"

#include <cstring>
#include <new>

#include "frame/result_list.h"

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
  // An item may hold a decoded password.
  FreeLeadingItems(list.items, [](DB_USER_ITEM& item) { explicit_bzero(&item, sizeof item); });
  list.count = 0;
}

}  // namespace db_utils
