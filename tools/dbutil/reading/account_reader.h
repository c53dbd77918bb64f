// The accounts of user.mdb, read-only, each with the state of its key file
// as the library judges it: the key file is named and decoded by the
// library's own code (user/key_file.h) under the master key, and the decoded
// password is wiped at once; nothing here ever holds it longer.
//
// Thread-safety: plain functions; the host cipher they call is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/sqlite_reader.h"

namespace dbutil {

enum class KeyState { kReadable, kMissing, kUndecodable };

struct Account {
  int64_t usNo = 0;
  std::string name;
  std::string user;
  int64_t usKey = 0;
  uint32_t level = 0;
  uint64_t pwrFun = 0;
  uint64_t pwrScr = 0;  // joined from its two columns as the library joins it
  std::string keyFile;  // the key file's path
  KeyState key = KeyState::kMissing;
};

// Every row of User_Table in usNo order, with the key files of keyFolder
// (ending in '/': KeyFolder() for the data directory). Throws ReadError.
std::vector<Account> ReadAccounts(ReadOnlyDatabase& users, const std::string& keyFolder);

}  // namespace dbutil
