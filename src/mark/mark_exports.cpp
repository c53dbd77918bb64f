// Bookmark exports. The bookmark store is not built yet: every export answers
// as for an absent store.
#include "db_utils/db_utils.h"
#include "frame/lifecycle.h"

namespace db_utils {
bool EnsureMarkStore() { return true; }
void ReleaseMarkStore() {}
}  // namespace db_utils

extern "C" int _db_mark_Insert(const DB_MARK_ITEM*) { return 0; }
extern "C" int _db_mark_Delete(const int64_t*) { return 0; }
extern "C" int _db_mark_Search(const DB_MARK_QUERY*, DB_MARK_LIST*) { return 0; }
