// CUserDb, the user store: the operator accounts in User_Table of
// "<data>/user.mdb", each account's password in its key file (key_file.h),
// and the current-user record of the login.
//
// Every operation is one unit of work on the store's single connection
// slot: Open; Prepare (on failure Close, 0); the row operation (on failure
// Close, 0); Close; 1. Nothing stays open between calls.
//
// Thread-safety: Start, Insert, Update, Delete, Search and Login are
// serialised by the store's mutex, since they share the slot, its row
// buffer and the login record. GetLoginUser takes no lock: it returns the
// address of the login record, which the host must not read while a login
// or log-out runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "db_utils/db_utils.h"
#include "frame/connection_slot.h"
#include "platform/sibling_temp_file.h"

namespace db_utils {

class CUserDb {
 public:
  CUserDb();
  CUserDb(const CUserDb&) = delete;
  CUserDb& operator=(const CUserDb&) = delete;

  // Puts user.mdb and the Key folder in place from the default directory
  // when user.mdb is missing, and provisions the default administrator
  // then. 1 on success (also when user.mdb was already there), else 0.
  // The administrator goes into a copy of the template written aside, which
  // becomes user.mdb only once it is complete and on disk: a user.mdb under
  // its real name always has its administrator, and a start stopped
  // half-way (a crash, a power cut, a failure) leaves no user.mdb, so the
  // next start provisions again.
  int Start();
  // Nothing stays open between calls, so there is nothing to stop.
  void Stop() {}

  // Write the caller's record back: the split screen mask and, once the
  // new key file is in place, the new usKey. A write that fails leaves the
  // record and the key folder as they were, except when only the close
  // failed (its sync could not confirm the row on disk): the result is 0,
  // but the row may be there, so the record keeps the new usKey and its
  // key file stays.
  int Insert(DB_USER_ITEM& item);
  int Update(DB_USER_ITEM& item);
  // Deletes the row and, once the delete is on disk, the account's key file.
  int Delete(int64_t usNo);
  // Appends the matching accounts to list (see user_list.h). Strict mode
  // (the login) always filters by user id and always compares passwords.
  int Search(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict);

  // logIn 0 clears the login record (query not read); otherwise the
  // matching account with the lowest usNo becomes the login record. No
  // match: 0 and the record is unchanged.
  int Login(int logIn, const DB_USER_QUERY* query);
  // The login record while its level is not 0, else null.
  DB_USER_ITEM* GetLoginUser();

 private:
  // The units of work and row operations; the caller holds mutex_. Start
  // and Login run an insert or a search under the lock they already hold.
  int InsertUnit(DB_USER_ITEM& item);
  int SearchUnit(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict);
  template <class RowOperation>
  int RunUnit(RowOperation operation);

  // Opens the slot on user.mdb, or on the first start's copy aside while
  // provisional_ names one.
  int Open();
  // The first start's provisioning of the copy aside at aside (see Start).
  int ProvisionAside(platform::SiblingTempFile& aside, const char* database,
                     const char* keyFolder);
  int ProvisionAdministrator(DB_USER_ITEM& admin, const char* database);

  struct WriteTexts;
  static bool ComposeWriteTexts(const DB_USER_ITEM& item, WriteTexts& texts);
  SQLRETURN ExecuteWrite(const char* statement, WriteTexts& texts);
  bool WriteRow(DB_USER_ITEM& item, const char* statement);
  bool InsertRow(DB_USER_ITEM& item);
  bool UpdateRow(DB_USER_ITEM& item);
  // Also reads the stamp of the row's key file into *key (*named: a row
  // was found), for Delete to remove once the delete is on disk.
  bool DeleteRow(int64_t usNo, STAMP64* key, bool* named);
  bool SearchRows(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict);

  DB_USER_ITEM loginUser_{};
  BoundSlot<DB_USER_ITEM> slot_;
  std::string provisional_;  // set only inside Start, under mutex_
  std::mutex mutex_;
};

}  // namespace db_utils
