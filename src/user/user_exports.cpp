// The account exports. Each tests the store pointer first (no store: 0, or
// null for GetLoginUser), refuses a null record without touching anything,
// and lets nothing thrown cross the C boundary.
#include "db_utils/db_utils.h"
#include "frame/boundary.h"
#include "frame/lifecycle.h"
#include "user/user_store_pointer.h"

namespace db_utils {

// Built on the first call, so the exports share one pointer without depending on the
// initialization order of other static objects.
StorePointer<CUserDb>& UserStore() {
  static StorePointer<CUserDb> store;
  return store;
}

bool EnsureUserStore() { return UserStore().Ensure(); }
void ReleaseUserStore() { UserStore().Release(); }

}  // namespace db_utils

using db_utils::CUserDb;
using db_utils::Guarded;
using db_utils::UserStore;

// On success the caller's record carries the new stamp in usKey and the split screen mask halves.
extern "C" int _db_user_Insert(DB_USER_ITEM* item) {
  CUserDb* store = UserStore().Get();
  if (store == nullptr || item == nullptr) return 0;
  return Guarded(0, [&] { return store->Insert(*item); });
}

extern "C" int _db_user_Delete(const int64_t* usNo) {
  CUserDb* store = UserStore().Get();
  if (store == nullptr || usNo == nullptr) return 0;
  return Guarded(0, [&] { return store->Delete(*usNo); });
}

// The whole row and a new key file are written from the record, so it must hold the password even
// when that is unchanged.
extern "C" int _db_user_Update(DB_USER_ITEM* item) {
  CUserDb* store = UserStore().Get();
  if (store == nullptr || item == nullptr) return 0;
  return Guarded(0, [&] { return store->Update(*item); });
}

extern "C" int _db_user_Search(const DB_USER_QUERY* query, DB_USER_LIST* list) {
  CUserDb* store = UserStore().Get();
  if (store == nullptr || query == nullptr || list == nullptr) return 0;
  // Not strict: an empty user or password in the query does not filter. Matches are appended after
  // list->count.
  return Guarded(0, [&] { return store->Search(*query, *list, false); });
}

extern "C" int _db_user_Login(int logIn, const DB_USER_QUERY* query) {
  CUserDb* store = UserStore().Get();
  // Logging out (logIn 0) needs no query. A failed login leaves the previous login user in place.
  if (store == nullptr || (logIn != 0 && query == nullptr)) return 0;
  return Guarded(0, [&] { return store->Login(logIn, query); });
}

// Points into the store, not to a copy: the next login or logout overwrites it.
extern "C" DB_USER_ITEM* _db_user_GetLoginUser(void) {
  CUserDb* store = UserStore().Get();
  if (store == nullptr) return nullptr;
  return Guarded<DB_USER_ITEM*>(nullptr, [&] { return store->GetLoginUser(); });
}
