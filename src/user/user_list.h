// The rules of a DB_USER_LIST that a search fills: items are appended after
// the count found on entry, an item already in a slot is reused, a cleared
// item is allocated only for a null slot, and at most 63 items are held
// (slot 63 is never filled). The library owns the items; no export frees
// the host's, while the store's own local lists are released after use.
//
// Thread-safety: operates on the list it is given; the caller serialises.
#pragma once

#include <cstddef>

#include "db_utils/db_utils.h"

namespace db_utils {

inline constexpr uint32_t kUserListLimit = 63;

enum class AppendResult {
  kAdded,
  kFull,         // the row is dropped; the search goes on
  kOutOfMemory,  // no item could be allocated; the delivery ends
};

// Copies the whole row into the slot at list.count and counts it. A count
// of 63 or more on entry (the host broke the rule) counts as full.
AppendResult AppendUserItem(DB_USER_LIST& list, const DB_USER_ITEM& row);

// Frees the items of a list the store made for itself: from slot 0 upward
// up to the first null slot, each freed and nulled; then count 0.
void ReleaseLocalList(DB_USER_LIST& list);

// A list on the store's own stack that is released on every path.
class LocalUserList {
 public:
  LocalUserList() = default;
  ~LocalUserList() { ReleaseLocalList(list); }
  LocalUserList(const LocalUserList&) = delete;
  LocalUserList& operator=(const LocalUserList&) = delete;

  DB_USER_LIST list{};
};

}  // namespace db_utils
