// The user store's start (template provisioning and the default
// administrator) and its login state.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "db_utils/host_services.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "platform/folder_of.h"
#include "platform/leftover_temporaries.h"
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
  // What interrupted writes aside left of user.mdb, mark.mdb, a master key
  // in the data folder and the key files.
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
  switch (CopyUserTemplates()) {
    case TemplateCopy::kMissing: return 0;
    case TemplateCopy::kFoundInPlace: return 1;
    case TemplateCopy::kCopied: break;
  }

  DB_USER_QUERY query{};
  std::strcpy(query.usUser, "admin");
  AdminInitialPassword(query.usPassword);
  LocalUserList found;
  int searched = SearchUnit(query, found.list, false);
  explicit_bzero(query.usPassword, sizeof query.usPassword);
  if (searched == 0) {
    return TraceUnitFailure("user", "looking for the default administrator", database,
                            slot_.lastFailure());
  }
  if (found.list.count != 0) return 1;

  DB_USER_ITEM admin = DefaultAdministrator();
  int inserted = InsertUnit(admin);
  explicit_bzero(admin.usPassword, sizeof admin.usPassword);
  if (inserted == 0) {
    return TraceUnitFailure("user", "provisioning the default administrator", database,
                            slot_.lastFailure());
  }
  return inserted;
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
