#include "reading/account_reader.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/secret_text.h"
#include "base/tool_error.h"
#include "frame/table_layouts.h"
#include "frame/text_buffer.h"
#include "reading/data_folder.h"
#include "user/key_file.h"
#include "user/screen_mask.h"

namespace dbutil {
namespace {

KeyState KeyStateOf(const std::string& keyFolder, int64_t usKey, std::string& path) {
  char file[db_utils::kPathSize];
  if (!db_utils::ComposeKeyFilePath(file, sizeof file, keyFolder.c_str(), usKey)) {
    throw ToolError(fmt::format("the path of a key file in the data directory is longer than "
                                "{} bytes; choose a shorter --data-dir",
                                db_utils::kPathSize - 1));
  }
  path = file;
  if (::access(file, F_OK) != 0) return KeyState::kMissing;
  DB_USER_ITEM probe{};
  probe.usKey = usKey;
  const bool decoded = db_utils::ReadKeyFile(probe, keyFolder.c_str());
  Wipe(probe.usPassword, sizeof probe.usPassword);
  return decoded ? KeyState::kReadable : KeyState::kUndecodable;
}

}  // namespace

std::vector<Account> ReadAccounts(ReadOnlyDatabase& users, const std::string& keyFolder) {
  const db_utils::TableLayout& layout = db_utils::kUserLayout;
  Statement select(
      users, fmt::format("SELECT {} FROM {} ORDER BY {}",
                         fmt::join(layout.columns, layout.columns + layout.count, ", "),
                         layout.table, layout.columns[0]));
  std::vector<Account> accounts;
  while (select.Step()) {
    Account account;
    account.usNo = select.Integer(0);
    account.name = select.Text(1);
    account.user = select.Text(2);
    account.usKey = select.Integer(3);
    account.level = static_cast<uint32_t>(select.Integer(4));
    account.pwrFun = static_cast<uint64_t>(select.Integer(5));
    DB_USER_ITEM halves{};
    halves.usPwrScrH = static_cast<uint64_t>(select.Integer(6));
    halves.usPwrScrL = static_cast<uint64_t>(select.Integer(7));
    db_utils::JoinScreenMask(halves);
    account.pwrScr = halves.usPwrScr;
    account.key = KeyStateOf(keyFolder, account.usKey, account.keyFile);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace dbutil
