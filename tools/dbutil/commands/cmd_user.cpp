// dbutil user: the operator accounts; list reads user.mdb and the key files
// read-only, the other commands go through the library's account exports.
// Passwords come from the terminal without echo or from stdin, are wiped
// after use, and are never printed.
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/text_limits.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "library/library_session.h"
#include "library/start_forecast.h"
#include "library/write_cause.h"
#include "output/confirmation.h"
#include "output/output.h"
#include "output/password_prompt.h"
#include "reading/account_reader.h"
#include "reading/data_folder.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

// Static storage: the library owns the items it puts here for the life of
// the process; a leak checker sees them reachable.
DB_USER_LIST g_users;

struct AddOptions {
  std::string user;
  std::string name;
  uint32_t level = 0;
  std::string pwrFun = "0";
  std::string pwrScr = "0";
  bool passwordStdin = false;
  bool yes = false;
};

struct NumberOptions {
  int64_t usNo = 0;
  bool passwordStdin = false;
  bool force = false;
  bool yes = false;
};

struct LoginOptions {
  std::string user;
  bool passwordStdin = false;
  bool yes = false;
  std::string format = "table";
};

struct ListOptions {
  std::string format = "table";
};

// The store answered 0: the sentence names why (write_cause.h).
[[noreturn]] void StoreFailed(const char* what) {
  throw ToolError(fmt::format("{} failed: {}", what, WriteCause(AccountStoreTarget())));
}

// The accounts as user.mdb holds them, judged with their key files, read
// while the library is idle between two calls.
KeyJudgement JudgedAccounts() {
  ReadOnlyDatabase users(UserDatabasePath());
  return JudgeKeys(users, KeyFolder(), ExamineMasterKey());
}

const Account* RowOf(const KeyJudgement& judgement, int64_t usNo) {
  for (const Account& account : judgement.accounts) {
    if (account.usNo == usNo) return &account;
  }
  return nullptr;
}

// The judgement's sentence about this account (or about the master key or
// key folder that keeps every account out), when there is one.
std::optional<std::string> WhyCannotLogIn(const KeyJudgement& judgement, const Account& account) {
  const std::string who = fmt::format("account #{} ", account.usNo);
  for (const std::string& problem : judgement.problems) {
    if (problem.rfind(who, 0) == 0) return problem;
  }
  if (!judgement.problems.empty()) return judgement.problems.front();
  return std::nullopt;
}

// A row whose key file is lost or shown damaged may get a new key file: the
// old one stays where it is, and nothing that can still be read is lost.
// Not where the master key is not shown to be the accounts' own while other
// key files are there: then the key, not the file, is what is wrong.
bool MayRewriteKeyFile(const KeyJudgement& judgement, const Account& account) {
  if (!judgement.master.usable() || account.key == KeyState::kReadable ||
      account.key == KeyState::kNoAccess) {
    return false;
  }
  if (ShownDamaged(judgement, account)) return true;
  for (const Account& other : judgement.accounts) {
    if (other.usNo != account.usNo && other.key != KeyState::kMissing) return false;
  }
  return account.key == KeyState::kMissing || judgement.masterShownRight;
}

// The record of a row as the update export takes it.
DB_USER_ITEM ItemOf(const Account& account) {
  DB_USER_ITEM item{};
  item.usNo = account.usNo;
  CopyField(item.usName, account.name, "--name");
  CopyField(item.usUser, account.user, "USER");
  item.usKey = account.usKey;
  item.usLevel = account.level;
  item.usPwrFun = account.pwrFun;
  item.usPwrScr = account.pwrScr;
  return item;
}

// The administrator's level; the default administrator has it.
constexpr uint32_t kAdministratorLevel = 1;

// 0x-prefixed hexadecimal or decimal, the whole text.
uint64_t ParseMask(const std::string& text, const char* option) {
  try {
    size_t used = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const uint64_t value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (used == (hex ? text.size() - 2 : text.size()) && text[0] != '-') return value;
  } catch (const std::exception&) {
  }
  throw UsageError(fmt::format("{} {} is not a mask; write it in hex (0xFF) or decimal", option,
                               text));
}

// Every account whose key file can be read, copied out with the passwords
// wiped, in both the copies and the library's items.
std::vector<DB_USER_ITEM> SearchAccounts(const std::string& user = "") {
  DB_USER_QUERY query{};
  CopyField(query.usUser, user, "USER");
  g_users.count = 0;  // a search appends after count
  if (_db_user_Search(&query, &g_users) != 1) StoreFailed("the account search");
  std::vector<DB_USER_ITEM> accounts;
  for (uint32_t i = 0; i < g_users.count && i < std::size(g_users.items); ++i) {
    DB_USER_ITEM* item = g_users.items[i];
    if (item == nullptr) continue;
    Wipe(item->usPassword, sizeof item->usPassword);
    accounts.push_back(*item);
  }
  return accounts;
}

std::optional<DB_USER_ITEM> FindAccount(int64_t usNo) {
  for (const DB_USER_ITEM& account : SearchAccounts()) {
    if (account.usNo == usNo) return account;
  }
  return std::nullopt;
}

Table AccountTable() {
  return Table({{"No", "usNo", true},
                {"Name", "name"},
                {"User", "user"},
                {"Level", "level", true},
                {"Functions", "pwrFun"},
                {"Screens", "pwrScr"},
                {"", "usKey", false, true}});
}

std::vector<Cell> AccountRow(const DB_USER_ITEM& account) {
  return {NumberCell(account.usNo),   TextCell(FieldText(account.usName)),
          TextCell(FieldText(account.usUser)), NumberCell(account.usLevel),
          HexCell(account.usPwrFun),  HexCell(account.usPwrScr),
          NumberCell(account.usKey)};
}

// No search delivers the account: it has no row, or the judgement of its
// key file says why it is kept out.
[[noreturn]] void NoSuchAccount(int64_t usNo) {
  const KeyJudgement judgement = JudgedAccounts();
  if (const Account* account = RowOf(judgement, usNo)) {
    if (auto why = WhyCannotLogIn(judgement, *account)) throw ToolError(*why);
  }
  throw ToolError(fmt::format("there is no account #{}; 'dbutil user list' shows the numbers",
                              usNo));
}

// Read-only, without starting the library: the accounts that a search of
// the library delivers, those whose key file decodes.
int RunList(const ListOptions& options) {
  RequireDataFolder();
  const std::string path = UserDatabasePath();
  RequireStoreFile(path);
  ReadOnlyDatabase users(path);
  Table table = AccountTable();
  size_t hidden = 0;
  const KeyJudgement judgement = JudgeKeys(users, KeyFolder(), ExamineMasterKey());
  for (const Account& account : judgement.accounts) {
    if (account.key != KeyState::kReadable) {
      ++hidden;
      continue;
    }
    table.AddRow({NumberCell(account.usNo), TextCell(account.name), TextCell(account.user),
                  NumberCell(account.level), HexCell(account.pwrFun), HexCell(account.pwrScr),
                  NumberCell(account.usKey)});
  }
  table.Print(ParseFormat(options.format), stdout,
              fmt::format("{} account{}{}", table.size(), table.size() == 1 ? "" : "s",
                          hidden == 0 ? ""
                                      : fmt::format("; {} whose key file cannot be read are not "
                                                    "shown ('dbutil check' names them)",
                                                    hidden)));
  // Why they are not shown, once per cause, in the words of `check`.
  for (const std::string& problem : judgement.problems) {
    fmt::print(stderr, "dbutil: {}\n", problem);
  }
  return 0;
}

int RunAdd(const AddOptions& options) {
  DB_USER_ITEM item{};
  CopyField(item.usUser, options.user, "USER");
  CopyField(item.usName, options.name, "--name");
  if (options.user.empty()) throw UsageError("USER must not be empty");
  item.usLevel = options.level;
  item.usPwrFun = ParseMask(options.pwrFun, "--pwr-fun");
  item.usPwrScr = ParseMask(options.pwrScr, "--pwr-scr");
  SecretText password = ReadPassword(options.passwordStdin, "Password for the new account: ", true);

  WritingSession session(options.yes, MasterKeyUse::kAccounts);
  if (!SearchAccounts(options.user).empty()) {
    throw ToolError(fmt::format("an account with user id {} exists already; change it with "
                                "'dbutil user passwd NO' or delete it first",
                                options.user));
  }
  std::memcpy(item.usPassword, password.c_str(), sizeof item.usPassword);
  const int inserted = _db_user_Insert(&item);
  Wipe(item.usPassword, sizeof item.usPassword);
  if (inserted != 1) StoreFailed("adding the account");
  // The insert gives back the new stamp, which finds the new row's number;
  // an account that no search delivers could not log in.
  for (const DB_USER_ITEM& account : SearchAccounts(options.user)) {
    if (account.usKey == item.usKey) {
      fmt::print("added account #{} ({})\n", account.usNo, options.user);
      return 0;
    }
  }
  throw ToolError(fmt::format("the account {} was stored but no search finds it with its key "
                              "file, so it cannot log in; 'dbutil check' shows why",
                              options.user));
}

int RunPasswd(const NumberOptions& options) {
  SecretText password = ReadPassword(options.passwordStdin, "New password: ", true);
  WritingSession session(options.yes, MasterKeyUse::kAccounts);
  std::optional<DB_USER_ITEM> account = FindAccount(options.usNo);
  if (!account) {
    // An account whose key file is lost or damaged gets a new one: its row
    // keeps its name, level and permissions.
    const KeyJudgement judgement = JudgedAccounts();
    const Account* row = RowOf(judgement, options.usNo);
    if (row == nullptr || !MayRewriteKeyFile(judgement, *row)) NoSuchAccount(options.usNo);
    account = ItemOf(*row);
  }
  std::memcpy(account->usPassword, password.c_str(), sizeof account->usPassword);
  const int updated = _db_user_Update(&*account);
  Wipe(account->usPassword, sizeof account->usPassword);
  if (updated != 1) StoreFailed("changing the password");
  // The update gives back the new stamp: the account must now carry it.
  const std::optional<DB_USER_ITEM> changed = FindAccount(options.usNo);
  if (!changed || changed->usKey != account->usKey) {
    throw ToolError(fmt::format("the new password of account #{} was stored but no search "
                                "finds the account with its new key file; 'dbutil check' shows "
                                "why",
                                options.usNo));
  }
  fmt::print("changed the password of account #{} ({})\n", options.usNo,
             FieldText(account->usUser));
  return 0;
}

// Deleting the last administrator that can log in leaves nobody who can
// administer the host, and no later start creates another: asked first.
void ConfirmNotLastAdministrator(const DB_USER_ITEM& account, const NumberOptions& options) {
  if (account.usLevel != kAdministratorLevel) return;
  for (const DB_USER_ITEM& other : SearchAccounts()) {
    if (other.usNo != account.usNo && other.usLevel == kAdministratorLevel) return;
  }
  fmt::print(stderr,
             "dbutil: account #{} ({}) is the last administrator that can log in: once it is "
             "deleted nobody can administer the host, and no start of the library creates "
             "another administrator (only the first start on an empty data folder does)\n",
             account.usNo, FieldText(account.usUser));
  if (options.force || AskYes("Delete it anyway?")) return;
  throw ToolError(fmt::format(
      "nothing was deleted: #{} is the last administrator; add another one first with 'dbutil "
      "user add USER --level {}', or add --force to delete it anyway",
      account.usNo, kAdministratorLevel));
}

int RunDelete(const NumberOptions& options) {
  WritingSession session(options.yes);
  std::optional<DB_USER_ITEM> account = FindAccount(options.usNo);
  if (!account && !options.force) NoSuchAccount(options.usNo);
  if (account) ConfirmNotLastAdministrator(*account, options);
  // The export answers 0 also when no row has the number.
  if (_db_user_Delete(&options.usNo) != 1) {
    bool rowThere = true;
    try {
      rowThere = RowOf(JudgedAccounts(), options.usNo) != nullptr;
    } catch (const ReadError&) {
    }
    if (!rowThere) {
      throw ToolError(fmt::format("no account was deleted: there is no account #{} in {}",
                                  options.usNo, UserDatabasePath()));
    }
    throw ToolError(fmt::format("no account was deleted: {}", WriteCause(AccountStoreTarget())));
  }
  if (account) {
    fmt::print("deleted account #{} ({})\n", options.usNo, FieldText(account->usUser));
  } else {
    fmt::print("deleted account #{} (its key file was not readable)\n", options.usNo);
  }
  return 0;
}

int RunLogin(const LoginOptions& options) {
  DB_USER_QUERY query{};
  CopyField(query.usUser, options.user, "USER");
  SecretText password = ReadPassword(options.passwordStdin, "Password: ", false);
  std::memcpy(query.usPassword, password.c_str(), sizeof query.usPassword);
  WritingSession session(options.yes, MasterKeyUse::kAccounts);
  const int loggedIn = _db_user_Login(1, &query);
  Wipe(&query, sizeof query);
  DB_USER_ITEM* who = loggedIn == 1 ? _db_user_GetLoginUser() : nullptr;
  if (who == nullptr) {
    // A store that cannot answer is no wrong password.
    DB_USER_QUERY any{};
    g_users.count = 0;
    if (_db_user_Search(&any, &g_users) != 1) {
      throw ToolError(fmt::format("login as {} failed: the account store did not answer: {}",
                                  options.user, WriteCause(AccountStoreTarget())));
    }
    for (uint32_t i = 0; i < g_users.count && i < std::size(g_users.items); ++i) {
      DB_USER_ITEM* item = g_users.items[i];
      if (item != nullptr) Wipe(item->usPassword, sizeof item->usPassword);
    }
    // An account of this user id that its key file keeps out.
    const KeyJudgement judgement = JudgedAccounts();
    for (const Account& account : judgement.accounts) {
      if (account.user != options.user || account.key == KeyState::kReadable) continue;
      if (auto why = WhyCannotLogIn(judgement, account)) {
        throw ToolError(fmt::format("login as {} failed: {}", options.user, *why));
      }
    }
    throw ToolError(fmt::format("login as {} failed: no account with this user id and password",
                                options.user));
  }
  DB_USER_ITEM shown = *who;
  Wipe(shown.usPassword, sizeof shown.usPassword);
  Wipe(who->usPassword, sizeof who->usPassword);
  _db_user_Login(0, nullptr);
  Table table = AccountTable();
  table.AddRow(AccountRow(shown));
  table.Print(ParseFormat(options.format), stdout, "logged in, and out again");
  return 0;
}

}  // namespace

void AddUserCommands(CLI::App& app, Context& context) {
  CLI::App* user = app.add_subcommand("user", "List, add, change and delete operator accounts");
  user->require_subcommand(1);

  CLI::App* list = user->add_subcommand("list", "List the accounts (no passwords; read-only)");
  auto listOptions = std::make_shared<ListOptions>();
  AddFormatOption(list, listOptions->format);
  context.On(list, [listOptions] { return RunList(*listOptions); });

  CLI::App* add = user->add_subcommand("add", "Add an account; the password is asked for");
  auto addOptions = std::make_shared<AddOptions>();
  add->add_option("USER", addOptions->user, "User id, the name given at login")->required();
  add->add_option("--name", addOptions->name, "Display name")->required();
  add->add_option("--level", addOptions->level, "Account level (1 is the administrator's)")
      ->required()
      ->check(CLI::Range(1u, 0xFFFFFFFFu));
  add->add_option("--pwr-fun", addOptions->pwrFun, "Function permission mask, hex (0x...) or decimal")
      ->capture_default_str();
  add->add_option("--pwr-scr", addOptions->pwrScr, "Screen permission mask, hex (0x...) or decimal")
      ->capture_default_str();
  add->add_flag("--password-stdin", addOptions->passwordStdin, "Read the password as one line from stdin");
  AddYesOption(add, addOptions->yes);
  context.On(add, [addOptions] { return RunAdd(*addOptions); });

  CLI::App* passwd = user->add_subcommand("passwd", "Give an account a new password");
  auto passwdOptions = std::make_shared<NumberOptions>();
  passwd->add_option("NO", passwdOptions->usNo, "Account number (dbutil user list)")
      ->required()
      ->check(CLI::PositiveNumber);
  passwd->add_flag("--password-stdin", passwdOptions->passwordStdin, "Read the password as one line from stdin");
  AddYesOption(passwd, passwdOptions->yes);
  context.On(passwd, [passwdOptions] { return RunPasswd(*passwdOptions); });

  CLI::App* del = user->add_subcommand("del", "Delete an account, and then its key file");
  auto delOptions = std::make_shared<NumberOptions>();
  del->add_option("NO", delOptions->usNo, "Account number (dbutil user list)")
      ->required()
      ->check(CLI::PositiveNumber);
  del->add_flag("--force", delOptions->force,
                "Delete the row even when the account's key file cannot be read, or when it is "
                "the last administrator");
  AddYesOption(del, delOptions->yes);
  context.On(del, [delOptions] { return RunDelete(*delOptions); });

  CLI::App* login = user->add_subcommand("login", "Check a password by logging in (and out again)");
  auto loginOptions = std::make_shared<LoginOptions>();
  login->add_option("USER", loginOptions->user, "User id")->required();
  login->add_flag("--password-stdin", loginOptions->passwordStdin, "Read the password as one line from stdin");
  AddYesOption(login, loginOptions->yes);
  AddFormatOption(login, loginOptions->format);
  context.On(login, [loginOptions] { return RunLogin(*loginOptions); });
}

}  // namespace dbutil
