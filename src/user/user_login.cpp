// The user store's start (template provisioning and the default
// administrator) and its login state.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "db_utils/host_services.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "platform/database_file.h"
#include "platform/folder_of.h"
#include "platform/leftover_temporaries.h"
#include "platform/system_error.h"
#include "user/account_database.h"
#include "user/admin_password.h"
#include "user/key_file.h"
#include "user/user_list.h"
#include "user/user_store.h"
#include "user/user_templates.h"

namespace db_utils {
namespace {

// The default administrator: every function bit of the lower 48, every
// screen bit.
DB_USER_ITEM DefaultAdministrator() {
  DB_USER_ITEM admin{};
  std::strcpy(admin.usName, "admin");
  std::strcpy(admin.usUser, "admin");
  AdminInitialPassword(admin.usPassword);
  admin.usLevel = 1;
  admin.usPwrFun = 0x0000FFFFFFFFFFFFull;
  admin.usPwrScr = ~0ull;
  return admin;
}

}  // namespace

int CUserDb::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  char database[kPathSize];
  char keyFolder[kPathSize];
  if (!ComposeUserDatabasePath(database, sizeof database, _host_path_Data()) ||
      !ComposeKeyFolder(keyFolder, sizeof keyFolder)) {
    return TraceStartFailure("user",
                             "the path of user.mdb or of the Key folder does not fit %zu characters",
                             kPathSize - 1);
  }
  // What interrupted writes aside left of user.mdb (a first start's copy
  // aside among them), mark.mdb, a master key in the data folder and the
  // key files.
  platform::RemoveLeftoverTemporaries(keyFolder);
  platform::RemoveLeftoverTemporaries(platform::FolderOf(database).c_str());
  // Provisioning happens only when this start puts user.mdb in place; once
  // it is there, nothing is examined: neither the Key folder nor the
  // administrator. A user.mdb that another process placed meanwhile counts
  // as found.
  if (!UserStartProvisions(database)) return 1;
  errno = 0;
  _host_util_MakeDirs(database);
  if (!FolderIsInPlace("user", database, errno)) return 0;
  _host_util_MakeDirs(keyFolder);
  // The folder holds the encoded passwords: private to the owner before
  // the first key file lands in it.
  ::chmod(keyFolder, 0700);
  std::unique_ptr<platform::SiblingTempFile> aside;
  switch (CopyUserTemplates(aside)) {
    case TemplateCopy::kMissing: return 0;
    case TemplateCopy::kFoundInPlace: return 1;
    case TemplateCopy::kCopied: break;
  }
  return ProvisionAside(*aside, database, keyFolder);
}

// The administrator is searched for and, when missing, inserted into the
// copy aside through the store's own units of work; their close completes
// the database in its main file. Only then is it synced and placed as
// user.mdb without replacing. Whatever stops before the placement leaves
// only the copy aside, which is never read as data and which a later start
// removes as a leftover.
//
// The administrator's key file goes straight into the Key folder, where the
// placed user.mdb will look for it. Wherever this start does not place the
// copy (a failure, or another process placed its own user.mdb first), that
// key file is removed again. One that a crash or a power cut leaves behind
// is named by no row and is never read; it stays.
int CUserDb::ProvisionAside(platform::SiblingTempFile& aside, const char* database,
                            const char* keyFolder) {
  DB_USER_ITEM admin = DefaultAdministrator();
  provisional_ = aside.path();
  int provisioned = ProvisionAdministrator(admin, database);
  provisional_.clear();
  explicit_bzero(admin.usPassword, sizeof admin.usPassword);

  // The copy is not placed: it goes, with the administrator's key file.
  auto abandon = [&](int result) {
    const int error = errno;
    if (admin.usKey != 0) RemoveKeyFile(keyFolder, admin.usKey);
    platform::RemoveDatabaseFile(aside.path().c_str());
    errno = error;
    return result;
  };
  if (provisioned == 0) return abandon(0);  // traced where it failed
  // A side file that outlived the close holds changes that the main file
  // lacks: such a copy is not complete and is not placed.
  const platform::SideFiles sides = platform::SideFilesOf(aside.path().c_str());
  if (std::any_of(std::begin(sides.present), std::end(sides.present),
                  [](bool present) { return present; })) {
    return abandon(TraceStartFailure(
        "user", "the copy of the template for %s kept side files after its close", database));
  }
  if (!aside.SyncAndClose()) {
    const std::string why = platform::SystemErrorText(errno);
    return abandon(TraceStartFailure("user", "cannot sync the copy of the template for %s: %s",
                                     database, why.c_str()));
  }
  // Placed also when only the folder's sync failed afterwards: the file
  // under the name is complete, and a power cut can at most take the name
  // back, which the next start provisions again.
  if (aside.PlaceNoReplace(database) || aside.placed()) return 1;
  // Another process's user.mdb is in place: it is used as found.
  if (errno == EEXIST) return abandon(1);
  const std::string why = platform::SystemErrorText(errno);
  return abandon(TraceStartFailure("user", "cannot place %s: %s", database, why.c_str()));
}

// Steps of the first start on the copy aside: a template administrator
// with the initial password counts; otherwise the default one is inserted.
// admin.usKey is 0 unless a key file was written for it.
int CUserDb::ProvisionAdministrator(DB_USER_ITEM& admin, const char* database) {
  DB_USER_QUERY query{};
  std::strcpy(query.usUser, "admin");
  AdminInitialPassword(query.usPassword);
  LocalUserList found;
  int searched = SearchUnit(query, found.list, false);
  explicit_bzero(query.usPassword, sizeof query.usPassword);
  // The trace names user.mdb, which the copy aside is to become.
  if (searched == 0) {
    return TraceUnitFailure("user", "looking for the default administrator", database,
                            slot_.lastFailure());
  }
  if (found.list.count != 0) return 1;
  if (InsertUnit(admin) == 0) {
    return TraceUnitFailure("user", "provisioning the default administrator", database,
                            slot_.lastFailure());
  }
  return 1;
}

int CUserDb::Login(int logIn, const DB_USER_QUERY* query) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (logIn == 0) {
    loginUser_ = DB_USER_ITEM{};
    return 1;
  }
  if (query == nullptr) return 0;
  LocalUserList found;
  // Strict: the user id always filters, the password is always compared,
  // byte for byte. The lowest usNo of the matches comes first.
  if (SearchUnit(*query, found.list, true) == 0 || found.list.count == 0) return 0;
  loginUser_ = *found.list.items[0];
  return 1;
}

DB_USER_ITEM* CUserDb::GetLoginUser() {
  return loginUser_.usLevel != 0 ? &loginUser_ : nullptr;
}

}  // namespace db_utils
