// The accounts of user.mdb, read-only, each with the state of its key file
// as the library judges it: the key file is named and decoded by the
// library's own code (user/key_file.h) under the master key, and the decoded
// password is wiped at once; nothing here ever holds it longer.
//
// Also the one judgement of a key folder that every command shares (check,
// user list, user passwd, the writing commands before they start the
// library): which cause keeps which account from logging in, told once per
// cause, with the fix for that cause. An account is advised to be deleted
// only when its key file is shown damaged: it does not decode under a
// master key that decodes the key files of other accounts.
//
// Thread-safety: plain functions; the host cipher they call is thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reading/sqlite_reader.h"

namespace dbutil {

enum class KeyState {
  kReadable,     // decodes under the master key
  kMissing,      // no file of that name
  kNoAccess,     // this user may not read it (or its folder)
  kWrongSize,    // not the size of a key file: damaged whatever the master key
  kUndecodable,  // does not decode: damaged, or made under another master key
};

struct Account {
  int64_t usNo = 0;
  std::string name;
  std::string user;
  int64_t usKey = 0;
  uint32_t level = 0;
  uint64_t pwrFun = 0;
  uint64_t pwrScr = 0;  // joined from its two columns as the library joins it
  uint64_t pwrScrH = 0;  // the two columns as stored
  uint64_t pwrScrL = 0;
  std::string keyFile;  // the key file's path
  KeyState key = KeyState::kMissing;
  int keyError = 0;        // errno, for kNoAccess
  off_t keyFileSize = 0;   // for kWrongSize
};

// Every row of User_Table in usNo order, with the key files of keyFolder
// (ending in '/': KeyFolder() for the data directory). Throws ReadError.
std::vector<Account> ReadAccounts(ReadOnlyDatabase& users, const std::string& keyFolder);

// The key files in a key folder (ending in '/'): its files other than the
// temporaries of writes aside; 0 when it cannot be listed.
size_t CountKeyFiles(const std::string& keyFolder);

// The master key as the host cipher finds it (host/master_key_path.h).
struct MasterKeyStatus {
  enum class State { kPresent, kMissing, kNoAccess, kMalformed };
  std::string path;
  bool named = false;  // by DB_UTILS_MASTER_KEY_FILE, not the data folder's own place
  State state = State::kMissing;
  int error = 0;        // errno of kNoAccess
  off_t size = 0;       // of a malformed regular file
  bool regular = true;  // false: something other than a file is there
  bool usable() const { return state == State::kPresent; }
  // "<path> (named by DB_UTILS_MASTER_KEY_FILE)" or "<path> (its place in
  // the data folder; DB_UTILS_MASTER_KEY_FILE is not set)": where it was
  // looked for.
  std::string Where() const;
};

// The master key that the host cipher uses now (MasterKeyFile()).
MasterKeyStatus ExamineMasterKey();

// The accounts of a key folder judged together.
struct KeyJudgement {
  std::vector<Account> accounts;
  MasterKeyStatus master;
  // One sentence per cause, each with its fix (never "delete" for an
  // account that is not shown damaged).
  std::vector<std::string> problems;
  // Some key file decodes under the master key: it is the accounts' key,
  // and a key file that does not decode under it is damaged.
  bool masterShownRight = false;
  size_t readable = 0;  // accounts that can log in
};

// Reads the accounts (ReadAccounts) and judges them. Throws ReadError.
KeyJudgement JudgeKeys(ReadOnlyDatabase& users, const std::string& keyFolder,
                       const MasterKeyStatus& master);

// Whether the key file of this account is shown damaged (so that deleting
// or rewriting it loses nothing that could still be read).
bool ShownDamaged(const KeyJudgement& judgement, const Account& account);

}  // namespace dbutil
