// The bookmark exports and the process-wide bookmark store pointer.
//
// Each export tests the pointer first (without a lock; _db_utils_Init and
// _db_utils_Exit overlap no other call) and answers 0 when the store is
// absent or a record pointer is null. Nothing thrown inside leaves an export.
#include "db_utils/db_utils.h"
#include "frame/boundary.h"
#include "frame/lifecycle.h"
#include "frame/store_pointer.h"
#include "mark/mark_store.h"

namespace db_utils {
namespace {
StorePointer<CMarkDb> g_markStore;
}  // namespace

bool EnsureMarkStore() { return g_markStore.Ensure(); }
void ReleaseMarkStore() { g_markStore.Release(); }

}  // namespace db_utils

using db_utils::CMarkDb;
using db_utils::g_markStore;
using db_utils::Guarded;

extern "C" int _db_mark_Insert(const DB_MARK_ITEM* item) {
  return Guarded(0, [item] {
    CMarkDb* store = g_markStore.Get();
    if (store == nullptr || item == nullptr) return 0;
    return store->Insert(*item);
  });
}

extern "C" int _db_mark_Delete(const int64_t* bmNo) {
  return Guarded(0, [bmNo] {
    CMarkDb* store = g_markStore.Get();
    if (store == nullptr || bmNo == nullptr) return 0;
    return store->Delete(*bmNo);
  });
}

extern "C" int _db_mark_Search(const DB_MARK_QUERY* query, DB_MARK_LIST* list) {
  return Guarded(0, [query, list] {
    CMarkDb* store = g_markStore.Get();
    if (store == nullptr || query == nullptr || list == nullptr) return 0;
    return store->Search(*query, *list);
  });
}
