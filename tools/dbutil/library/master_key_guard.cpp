#include "library/master_key_guard.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "base/word_text.h"
#include "reading/account_reader.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

// The rows of user.mdb; 0 when there is none or it cannot be read (the key
// files then still tell whether accounts were made).
size_t AccountRows() {
  const std::string path = UserDatabasePath();
  if (::access(path.c_str(), F_OK) != 0) return 0;
  try {
    ReadOnlyDatabase users(path);
    const auto values = users.QueryIntegers("SELECT COUNT(*) FROM User_Table");
    return values.empty() ? 0 : static_cast<size_t>(values[0].value_or(0));
  } catch (const ReadError&) {
    return 0;
  }
}

}  // namespace

void RequireMasterKeyOfAccounts() {
  const MasterKeyStatus master = ExamineMasterKey();
  if (master.state != MasterKeyStatus::State::kMissing) return;  // others are told where used
  const size_t rows = AccountRows();
  const size_t keyFiles = CountKeyFiles(KeyFolder());
  if (rows == 0 && keyFiles == 0) return;  // a first key harms no one
  std::string held;
  if (rows > 0) held = fmt::format("{} in {}", Counted(rows, "account"), UserDatabasePath());
  if (keyFiles > 0) {
    held += fmt::format("{}{} in {}", held.empty() ? "" : " and ", Counted(keyFiles, "key file"),
                        KeyFolder());
  }
  throw ToolError(fmt::format(
      "nothing was changed: there is no master key at {}, while the data folder holds {} made "
      "under one; a new key there would lock those accounts out; point DB_UTILS_MASTER_KEY_FILE "
      "at the accounts' key file, or restore it from a backup",
      master.Where(), held));
}

}  // namespace dbutil
