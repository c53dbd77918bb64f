// The rule by which the library frees the items of a result list that it
// filled earlier (a log search, a bookmark search, the user store's own
// lists): from slot 0 upward, each item is freed and its slot set to null,
// up to the first slot that is already null. Items beyond a null slot stay
// and are reused when a row reaches their slot.
//
// Thread-safety: operates on the list it is given; the caller serialises.
#pragma once

#include <cstddef>

namespace db_utils {

struct KeepItemAsIs {
  template <class Item>
  void operator()(Item&) const {}
};

// beforeFree(item) runs on each item just before it is freed (to wipe a
// decoded password, say).
template <class Item, std::size_t N, class BeforeFree = KeepItemAsIs>
void FreeLeadingItems(Item* (&items)[N], BeforeFree beforeFree = {}) {
  for (Item*& slot : items) {
    if (slot == nullptr) break;
    beforeFree(*slot);
    delete slot;
    slot = nullptr;
  }
}

}  // namespace db_utils
