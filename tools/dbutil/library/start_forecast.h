// What a start of the library (_db_utils_Init) is about to do to the data
// folder that cannot be undone, found beforehand with the library's own
// rules: the day files that the log store's purge deletes, and whether the
// user store provisions (puts the account templates in place and creates
// the default administrator, because user.mdb is missing). Commands that
// change records start the library as a host does; before such a start they
// say what it will do and go on only when the operator agrees.
//
// Thread-safety: main thread only, before the library is started.
#pragma once

#include <string>
#include <vector>

#include "library/library_session.h"
#include "reading/log_files.h"

namespace dbutil {

struct StartForecast {
  std::string dataDir;
  bool createsDataDir = false;
  std::vector<LogFile> purged;  // day files the start deletes
  bool provisions = false;      // templates and the default administrator
  std::string userDatabase;

  bool changesNothingLasting() const { return !createsDataDir && purged.empty() && !provisions; }
};

StartForecast ForecastStart();

// The forecast in sentences for the operator, one per line; empty when the
// start changes nothing lasting.
std::string DescribeStart(const StartForecast& forecast);

// Returns at once when the start changes nothing lasting. Otherwise prints
// the description on stderr and returns when `yes` is set or the operator
// types yes on a terminal; else throws ToolError (exit 1), nothing changed.
void ConfirmStart(const StartForecast& forecast, bool yes);

// Whether a command needs the master key that the accounts were made
// under (it adds or checks a password, or, as `log write`, it must not run
// on a folder whose key setting is wrong).
enum class MasterKeyUse { kNone, kAccounts };

// Made before the library starts (a base, so that it runs before the
// session member of WritingSession): the ODBC driver must answer
// (driver_check.h), the master key must be there where accounts are
// (master_key_guard.h: for kAccounts, and for any start that provisions),
// and the start is confirmed.
struct StartConfirmation {
  StartConfirmation(bool yes, MasterKeyUse use);
};

// A library session for a command that changes records: the start is
// checked and confirmed first, then the library starts; it ends with the
// object.
class WritingSession : private StartConfirmation {
 public:
  explicit WritingSession(bool yes, MasterKeyUse use = MasterKeyUse::kNone)
      : StartConfirmation(yes, use) {}

  bool allStores() const { return session_.allStores(); }

 private:
  LibrarySession session_;
};

}  // namespace dbutil
