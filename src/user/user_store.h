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
#include "frame/text_buffer.h"
#include "frame/write_outcome.h"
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
  // record and the key folder as they were, except when the row may be
  // there all the same: the close failed (its sync could not confirm the
  // row on disk), or the commit failed after the engine may have written it
  // and whether it landed could not be learnt (frame/write_outcome.h). The
  // result is then 0, the record keeps the new usKey and its key file
  // stays. A commit found to have landed after all counts as written: 1.
  int Insert(DB_USER_ITEM& item);
  int Update(DB_USER_ITEM& item);
  // Deletes the row and, once the delete is on disk (or found committed
  // after its commit had failed), the account's key file.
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

  enum class AccountWrite { kInsert, kUpdate };
  struct WriteTexts;
  static bool ComposeWriteTexts(const DB_USER_ITEM& item, WriteTexts& texts);
  static bool ComposeWriteStatement(AccountWrite kind, const DB_USER_ITEM& item,
                                    char (&statement)[kStatementSize]);
  WriteOutcome ExecuteWrite(const char* statement, WriteTexts& texts,
                            ConnectionSlot::Diagnostic& failure);
  // An insert or update with its key file, each in units of work of its
  // own, settling a commit whose outcome is unknown (see user_store.cpp).
  int WriteAccount(DB_USER_ITEM& item, AccountWrite kind);
  // One attempt to delete the row of usNo; *key and *named (a row was
  // found) tell the stamp of its key file, read before the row goes.
  WriteOutcome AttemptDelete(int64_t usNo, STAMP64* key, bool* named,
                             ConnectionSlot::Diagnostic& failure);
  // In a unit of work of its own: whether the row whose column equals value
  // is there and matches(row); kUnknown when it cannot be read.
  template <class Matches>
  WriteOutcome LookForAccount(const char* column, int64_t value, Matches matches);
  void TraceWriteDoubt(Doubt doubt, const char* what,
                       const ConnectionSlot::Diagnostic& failure) const;
  // The database the store writes to now, for a trace line.
  bool DatabaseForTrace(char (&path)[kPathSize]) const;
  bool SearchRows(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict);

  DB_USER_ITEM loginUser_{};
  BoundSlot<DB_USER_ITEM> slot_;
  std::string provisional_;  // set only inside Start, under mutex_
  std::mutex mutex_;
};

}  // namespace db_utils
