// Account exports. The user store is not built yet: every export answers as
// for an absent store.
#include "db_utils/db_utils.h"
#include "frame/lifecycle.h"

namespace db_utils {
bool EnsureUserStore() { return true; }
void ReleaseUserStore() {}
}  // namespace db_utils

extern "C" int _db_user_Insert(DB_USER_ITEM*) { return 0; }
extern "C" int _db_user_Delete(const int64_t*) { return 0; }
extern "C" int _db_user_Update(DB_USER_ITEM*) { return 0; }
extern "C" int _db_user_Search(const DB_USER_QUERY*, DB_USER_LIST*) { return 0; }
extern "C" int _db_user_Login(int, const DB_USER_QUERY*) { return 0; }
extern "C" DB_USER_ITEM* _db_user_GetLoginUser(void) { return nullptr; }
