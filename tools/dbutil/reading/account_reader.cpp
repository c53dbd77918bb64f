#include "reading/account_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/secret_text.h"
#include "base/tool_error.h"
#include "base/word_text.h"
#include "frame/table_layouts.h"
#include "frame/text_buffer.h"
#include "master_key_path.h"
#include "platform/sibling_temp_file.h"
#include "reading/data_folder.h"
#include "reading/fault_text.h"
#include "user/key_file.h"
#include "user/screen_mask.h"

namespace dbutil {
namespace {

void JudgeKeyFile(const std::string& keyFolder, Account& account) {
  char file[db_utils::kPathSize];
  if (!db_utils::ComposeKeyFilePath(file, sizeof file, keyFolder.c_str(), account.usKey)) {
    throw ToolError(fmt::format("the path of a key file in the data directory is longer than "
                                "{} bytes; choose a shorter --data-dir",
                                db_utils::kPathSize - 1));
  }
  account.keyFile = file;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const ReadFault fault = FaultOfErrno(errno);
    account.keyError = errno;
    account.key = fault == ReadFault::kMissing    ? KeyState::kMissing
                  : fault == ReadFault::kNoAccess ? KeyState::kNoAccess
                                                  : KeyState::kUndecodable;
    return;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (stated && (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(db_utils::kKeyFileSize))) {
    account.key = KeyState::kWrongSize;
    account.keyFileSize = st.st_size;
    return;
  }
  DB_USER_ITEM probe{};
  probe.usKey = account.usKey;
  const bool decoded = db_utils::ReadKeyFile(probe, keyFolder.c_str());
  Wipe(probe.usPassword, sizeof probe.usPassword);
  account.key = decoded ? KeyState::kReadable : KeyState::kUndecodable;
}

std::string Who(const Account& account) {
  return fmt::format("account #{} ({})", account.usNo, account.user);
}

// The fixes for one account whose key file is lost or damaged, once the
// master key is shown to be the accounts' own.
std::string Mend(const Account& account, bool mayDelete) {
  return mayDelete ? fmt::format("give it a new password with 'dbutil user passwd {}', or delete "
                                 "it with 'dbutil user del {} --force'",
                                 account.usNo, account.usNo)
                   : fmt::format("restore the key file from a backup, or give the account a new "
                                 "password with 'dbutil user passwd {}'",
                                 account.usNo);
}

void JudgeMasterKey(KeyJudgement& judgement, size_t withKeyFiles) {
  const MasterKeyStatus& master = judgement.master;
  const std::string accounts = Counted(judgement.accounts.size(), "account");
  switch (master.state) {
    case MasterKeyStatus::State::kPresent:
      return;
    case MasterKeyStatus::State::kMissing:
      if (withKeyFiles == 0) return;  // nothing to decode: a new key harms no one
      judgement.problems.push_back(fmt::format(
          "there is no master key at {}, so none of the {} can log in; restore it from a "
          "backup, or point DB_UTILS_MASTER_KEY_FILE at it",
          master.Where(), accounts));
      return;
    case MasterKeyStatus::State::kNoAccess:
      judgement.problems.push_back(fmt::format(
          "{}: {} may not read the master key ({}), so the key files of the {} were not "
          "checked; {}",
          master.Where(), CurrentUserText(), std::strerror(master.error), accounts,
          RunAsWhoMay(master.path)));
      return;
    case MasterKeyStatus::State::kMalformed:
      judgement.problems.push_back(fmt::format(
          "the master key {} is malformed: {}, so none of the {} can log in; restore it from a "
          "backup, or point DB_UTILS_MASTER_KEY_FILE at the right file",
          master.Where(),
          master.regular ? fmt::format("it holds {} bytes where a master key has {}", master.size,
                                       db_host::kMasterKeyBytes)
                         : std::string("it is not a regular file"),
          accounts));
      return;
  }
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
    account.pwrScrH = halves.usPwrScrH;
    account.pwrScrL = halves.usPwrScrL;
    db_utils::JoinScreenMask(halves);
    account.pwrScr = halves.usPwrScr;
    JudgeKeyFile(keyFolder, account);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

size_t CountKeyFiles(const std::string& keyFolder) {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(keyFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type;
    if (it->is_regular_file(type) &&
        !db_utils::platform::IsSiblingTempName(it->path().filename().string())) {
      ++count;
    }
  }
  return count;
}

std::string MasterKeyStatus::Where() const {
  return named ? fmt::format("{} (named by DB_UTILS_MASTER_KEY_FILE)", path)
               : fmt::format("{} (its place in the data folder; DB_UTILS_MASTER_KEY_FILE is not "
                             "set)",
                             path);
}

MasterKeyStatus ExamineMasterKey() {
  MasterKeyStatus status;
  status.path = MasterKeyFile();
  status.named = db_host::MasterKeySetting() != nullptr;
  // Opened, not only looked at: a file in a folder the user may enter but
  // not read is told as what it is.
  const int fd = ::open(status.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    status.error = errno;
    status.state = FaultOfErrno(errno) == ReadFault::kMissing ? MasterKeyStatus::State::kMissing
                                                              : MasterKeyStatus::State::kNoAccess;
    return status;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!stated || !db_host::IsMasterKeyFile(st)) {
    status.state = MasterKeyStatus::State::kMalformed;
    status.regular = stated && S_ISREG(st.st_mode);
    status.size = stated ? st.st_size : 0;
    return status;
  }
  status.state = MasterKeyStatus::State::kPresent;
  return status;
}

KeyJudgement JudgeKeys(ReadOnlyDatabase& users, const std::string& keyFolder,
                       const MasterKeyStatus& master) {
  KeyJudgement judgement;
  judgement.master = master;
  judgement.accounts = ReadAccounts(users, keyFolder);
  size_t withKeyFiles = 0;  // a key file there that can be read
  size_t undecodable = 0;
  size_t noAccess = 0;
  size_t missing = 0;
  for (const Account& account : judgement.accounts) {
    switch (account.key) {
      case KeyState::kReadable: ++judgement.readable; ++withKeyFiles; break;
      case KeyState::kUndecodable: ++undecodable; ++withKeyFiles; break;
      case KeyState::kWrongSize: ++withKeyFiles; break;
      case KeyState::kNoAccess: ++noAccess; break;
      case KeyState::kMissing: ++missing; break;
    }
  }
  judgement.masterShownRight = judgement.readable > 0;
  const size_t total = judgement.accounts.size();
  if (total == 0) return judgement;

  // The folder as a whole, when every key file is kept from this user or gone.
  struct stat st {};
  if (missing == total && ::stat(keyFolder.c_str(), &st) != 0 && errno == ENOENT) {
    judgement.problems.push_back(fmt::format(
        "the key folder {} does not exist, so none of the {} can log in; restore it from a "
        "backup",
        keyFolder, Counted(total, "account")));
    return judgement;
  }
  if (noAccess == total) {
    judgement.problems.push_back(fmt::format(
        "{}: {} may not read the key folder ({}), so the key files of the {} were not checked; "
        "{}",
        keyFolder, CurrentUserText(), std::strerror(judgement.accounts[0].keyError),
        Counted(total, "account"), RunAsWhoMay(keyFolder)));
    return judgement;
  }
  JudgeMasterKey(judgement, withKeyFiles);
  const bool masterUsable = master.usable();
  // No key file decodes: with two or more, the master key is not theirs.
  const bool masterShownWrong = masterUsable && judgement.readable == 0 && undecodable >= 2;
  if (masterShownWrong) {
    judgement.problems.push_back(fmt::format(
        "no key file decodes under the master key {}: it is not the key that these {} were made "
        "under; point DB_UTILS_MASTER_KEY_FILE at the right key, or restore it from a backup",
        master.Where(), Counted(undecodable, "account")));
  }
  for (const Account& account : judgement.accounts) {
    switch (account.key) {
      case KeyState::kReadable:
        break;
      case KeyState::kNoAccess:
        judgement.problems.push_back(fmt::format(
            "{}: {} may not read its key file {} ({}); {}", Who(account), CurrentUserText(),
            account.keyFile, std::strerror(account.keyError), RunAsWhoMay(account.keyFile)));
        break;
      case KeyState::kMissing:
        judgement.problems.push_back(fmt::format("{} has no key file {}, so it cannot log in; {}",
                                                 Who(account), account.keyFile,
                                                 Mend(account, false)));
        break;
      case KeyState::kWrongSize:
        judgement.problems.push_back(fmt::format(
            "{}: key file {} is damaged: it holds {} bytes where a key file has {}; {}",
            Who(account), account.keyFile, account.keyFileSize, db_utils::kKeyFileSize,
            judgement.masterShownRight ? Mend(account, true)
                                       : std::string("restore it from a backup")));
        break;
      case KeyState::kUndecodable:
        if (!masterUsable || masterShownWrong) break;  // told once, for the master key
        if (judgement.masterShownRight) {
          judgement.problems.push_back(fmt::format(
              "{}: key file {} is damaged: it does not decode under the master key that decodes "
              "the other accounts' key files; {}",
              Who(account), account.keyFile, Mend(account, true)));
        } else {
          judgement.problems.push_back(fmt::format(
              "{}: key file {} does not decode under the master key {}: either that key is not "
              "the one it was made under, or the key file is damaged; restore the right master "
              "key or the key file from a backup",
              Who(account), account.keyFile, master.Where()));
        }
        break;
    }
  }
  return judgement;
}

bool ShownDamaged(const KeyJudgement& judgement, const Account& account) {
  if (!judgement.masterShownRight) return false;
  return account.key == KeyState::kWrongSize || account.key == KeyState::kUndecodable;
}

}  // namespace dbutil
