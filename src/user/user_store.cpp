#include "user/user_store.h"

#include <cinttypes>
#include <cstring>

#include "db_utils/host_services.h"
#include "frame/text_buffer.h"
#include "frame/write_outcome.h"
#include "user/key_file.h"
#include "user/screen_mask.h"
#include "user/user_list.h"
#include "user/user_templates.h"

namespace db_utils {

// The bound parameters of an insert or update: the two texts of the record
// cut to 63 bytes (the record's fields may lack a terminator), and the four
// 64-bit values as signed decimal text, which the database converts.
struct CUserDb::WriteTexts {
  char name[kFragmentSize];
  char user[kFragmentSize];
  char key[kFragmentSize];
  char pwrFun[kFragmentSize];
  char pwrScrH[kFragmentSize];
  char pwrScrL[kFragmentSize];
  SQLLEN indicators[6];
};

CUserDb::CUserDb() = default;

int CUserDb::Open() {
  if (!provisional_.empty()) return slot_.Open(provisional_.c_str());
  char path[kPathSize];
  if (!ComposeUserDatabasePath(path, sizeof path, _host_path_Data())) return 0;
  return slot_.Open(path);
}

template <class RowOperation>
int CUserDb::RunUnit(RowOperation operation) {
  if (!Open()) return 0;
  return slot_.PreparedUnit(operation);
}

// ---- exported operations: one at a time -------------------------------

int CUserDb::Insert(DB_USER_ITEM& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InsertUnit(item);
}

int CUserDb::Update(DB_USER_ITEM& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteAccount(item, AccountWrite::kUpdate);
}

int CUserDb::Delete(int64_t usNo) {
  std::lock_guard<std::mutex> lock(mutex_);
  STAMP64 key = 0;
  bool named = false;
  ConnectionSlot::Diagnostic failure;
  const WriteOutcome outcome = WriteSettlingDoubt(
      [&] { return AttemptDelete(usNo, &key, &named, failure); },
      [&] {
        return DeleteSeen(LookForAccount("usNo", usNo, [](const DB_USER_ITEM&) { return true; }));
      },
      [&](Doubt doubt) { TraceWriteDoubt(doubt, "account delete", failure); });
  if (outcome != WriteOutcome::kWritten) return 0;
  // The delete is committed and its close confirmed it on disk: now the key
  // file goes too, for good (its folder synced), so that a delete that a
  // power cut took back all the same can never bring the account back with
  // its old password (a row without its key file is never delivered). So
  // also for a delete found committed after its commit had failed: should
  // it not stay, the account still cannot log in.
  char keyFolder[kPathSize];
  if (named && ComposeKeyFolder(keyFolder, sizeof keyFolder)) RemoveKeyFile(keyFolder, key);
  return 1;
}

int CUserDb::Search(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SearchUnit(query, list, strict);
}

// ---- units of work ------------------------------------------------------

int CUserDb::InsertUnit(DB_USER_ITEM& item) { return WriteAccount(item, AccountWrite::kInsert); }

int CUserDb::SearchUnit(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict) {
  return RunUnit([&] { return SearchRows(query, list, strict); });
}

// ---- row operations -----------------------------------------------------

// Composes the parameter texts of a record whose halves and stamp are set.
bool CUserDb::ComposeWriteTexts(const DB_USER_ITEM& item, WriteTexts& texts) {
  CopyField(texts.name, item.usName, sizeof item.usName);
  CopyField(texts.user, item.usUser, sizeof item.usUser);
  return FormatText(texts.key, sizeof texts.key, "%" PRId64, item.usKey) &&
         FormatText(texts.pwrFun, sizeof texts.pwrFun, "%" PRId64,
                    static_cast<int64_t>(item.usPwrFun)) &&
         FormatText(texts.pwrScrH, sizeof texts.pwrScrH, "%" PRId64,
                    static_cast<int64_t>(item.usPwrScrH)) &&
         FormatText(texts.pwrScrL, sizeof texts.pwrScrL, "%" PRId64,
                    static_cast<int64_t>(item.usPwrScrL));
}

// Binds the six parameters in the order both statements name them and runs
// the statement. The diagnostic of a failed statement goes into failure.
WriteOutcome CUserDb::ExecuteWrite(const char* statement, WriteTexts& texts,
                                   ConnectionSlot::Diagnostic& failure) {
  const char* values[] = {texts.name, texts.user, texts.key,
                          texts.pwrFun, texts.pwrScrH, texts.pwrScrL};
  for (SQLUSMALLINT i = 0; i < 6; ++i) {
    if (!SQL_SUCCEEDED(slot_.BindText(i + 1, values[i], &texts.indicators[i]))) {
      SQLFreeStmt(slot_.stmt(), SQL_RESET_PARAMS);
      return WriteOutcome::kNotWritten;
    }
  }
  // An update that matches no row is SQL_NO_DATA and fails.
  SQLRETURN rc = slot_.Execute(statement);
  if (rc == SQL_ERROR) failure = slot_.OfStatement();  // before the next call clears it
  SQLFreeStmt(slot_.stmt(), SQL_RESET_PARAMS);
  return OutcomeOfStatement(rc, failure);
}

bool CUserDb::ComposeWriteStatement(AccountWrite kind, const DB_USER_ITEM& item,
                                    char (&statement)[kStatementSize]) {
  if (kind == AccountWrite::kInsert) {
    return FormatText(statement, sizeof statement,
                      "INSERT INTO User_Table (usName, usUser, usKey, usLevel, usPwrFun, "
                      "usPwrScrH, usPwrScrL) VALUES (?, ?, ?, %d, ?, ?, ?)",
                      static_cast<int32_t>(item.usLevel));
  }
  return FormatText(statement, sizeof statement,
                    "UPDATE User_Table SET User_Table.usName = ?, User_Table.usUser = ?, "
                    "User_Table.usKey = ?, User_Table.usLevel = %d, User_Table.usPwrFun = ?, "
                    "User_Table.usPwrScrH = ?, User_Table.usPwrScrL = ? WHERE usNo = %" PRId64,
                    static_cast<int32_t>(item.usLevel), item.usNo);
}

// An insert or an update: split the screen mask into the caller's record,
// write a new key file (the record takes its stamp only when the file is in
// place), and run the statement, which reads only usLevel and usNo of the
// record besides the parameters. A commit that fails with an unknown
// outcome is settled (frame/write_outcome.h): for an insert by the row of
// the new stamp, for an update by the stamp the row names; the second
// attempt writes the same row with the same key file.
//
// A write that did not happen leaves the caller's record and the key folder
// as they were: the stamp and both halves are put back and the new key file
// is removed. A write that may have happened keeps the key file, which its
// row would name, and the record keeps the stamp that names the file; the
// result is 0. That is so when the outcome could not be known, when the
// close could not confirm the row on disk, and for SQL_SUCCESS_WITH_INFO,
// which counts as a failure although the statement ran.
int CUserDb::WriteAccount(DB_USER_ITEM& item, AccountWrite kind) {
  char keyFolder[kPathSize];
  if (!ComposeKeyFolder(keyFolder, sizeof keyFolder)) return 0;
  const STAMP64 key = item.usKey;
  const uint64_t high = item.usPwrScrH;
  const uint64_t low = item.usPwrScrL;
  bool keyWritten = false;
  WriteTexts texts;
  char statement[kStatementSize];
  ConnectionSlot::Diagnostic failure;
  auto attempt = [&] {
    if (!Open()) return WriteOutcome::kNotWritten;
    ClosedOnExit closed(slot_);
    if (!slot_.Prepare()) return WriteOutcome::kNotWritten;
    if (!keyWritten) {
      // Only once the database is there to take the row.
      SplitScreenMask(item);
      if (!WriteKeyFile(item, keyFolder)) return WriteOutcome::kNotWritten;
      keyWritten = true;
      if (!ComposeWriteTexts(item, texts) || !ComposeWriteStatement(kind, item, statement)) {
        return WriteOutcome::kNotWritten;
      }
    }
    return CloseAttempt(slot_, ExecuteWrite(statement, texts, failure));
  };
  auto look = [&] {
    const STAMP64 stamp = item.usKey;
    return kind == AccountWrite::kInsert
               ? LookForAccount("usKey", stamp, [](const DB_USER_ITEM&) { return true; })
               : LookForAccount("usNo", item.usNo,
                                [&](const DB_USER_ITEM& row) { return row.usKey == stamp; });
  };
  const char* what = kind == AccountWrite::kInsert ? "account insert" : "account update";
  auto tell = [&](Doubt doubt) { TraceWriteDoubt(doubt, what, failure); };
  switch (WriteSettlingDoubt(attempt, look, tell)) {
    case WriteOutcome::kWritten:
      return 1;
    case WriteOutcome::kNotWritten:
      if (keyWritten) RemoveKeyFile(keyFolder, item.usKey);
      item.usKey = key;
      item.usPwrScrH = high;
      item.usPwrScrL = low;
      return 0;
    case WriteOutcome::kUnknown:
    case WriteOutcome::kUnconfirmed:
      return 0;
  }
  return 0;
}

template <class Matches>
WriteOutcome CUserDb::LookForAccount(const char* column, int64_t value, Matches matches) {
  char statement[kStatementSize];
  if (!FormatText(statement, sizeof statement, "SELECT * FROM User_Table WHERE %s = %" PRId64,
                  column, value) ||
      !Open()) {
    return WriteOutcome::kUnknown;
  }
  ClosedOnExit closed(slot_);
  if (!slot_.Prepare()) return WriteOutcome::kUnknown;
  return LookForRow(slot_, statement, [&] { return matches(slot_.row); });
}

WriteOutcome CUserDb::AttemptDelete(int64_t usNo, STAMP64* key, bool* named,
                                    ConnectionSlot::Diagnostic& failure) {
  char select[kStatementSize];
  char remove[kStatementSize];
  if (!FormatText(select, sizeof select, "SELECT * FROM User_Table WHERE usNo = %" PRId64, usNo) ||
      !FormatText(remove, sizeof remove, "DELETE * FROM User_Table WHERE usNo = %" PRId64, usNo) ||
      !Open()) {
    return WriteOutcome::kNotWritten;
  }
  ClosedOnExit closed(slot_);
  if (!slot_.Prepare()) return WriteOutcome::kNotWritten;
  // The stamp that names the account's key file, read before the row goes.
  if (slot_.Execute(select) == SQL_SUCCESS && slot_.Fetch() == SQL_SUCCESS) {
    *key = slot_.row.usKey;
    *named = true;
  }
  slot_.CloseCursor();
  // A missing number is SQL_NO_DATA.
  const SQLRETURN rc = slot_.Execute(remove);
  if (rc == SQL_ERROR) failure = slot_.OfStatement();
  return CloseAttempt(slot_, OutcomeOfStatement(rc, failure));
}

void CUserDb::TraceWriteDoubt(Doubt doubt, const char* what,
                              const ConnectionSlot::Diagnostic& failure) const {
  char database[kPathSize];
  if (DatabaseForTrace(database)) TraceDoubt(doubt, what, database, failure);
}

bool CUserDb::DatabaseForTrace(char (&path)[kPathSize]) const {
  if (!provisional_.empty()) return FormatText(path, sizeof path, "%s", provisional_.c_str());
  return ComposeUserDatabasePath(path, sizeof path, _host_path_Data());
}

bool CUserDb::SearchRows(const DB_USER_QUERY& query, DB_USER_LIST& list, bool strict) {
  if (!slot_.IsOpen()) return false;
  char keyFolder[kPathSize];
  if (!ComposeKeyFolder(keyFolder, sizeof keyFolder)) return false;

  char user[kFragmentSize];
  char password[kFragmentSize];
  CopyField(user, query.usUser, sizeof query.usUser);
  CopyField(password, query.usPassword, sizeof query.usPassword);
  bool byUser = strict || user[0] != '\0';
  bool byPassword = strict || password[0] != '\0';

  char select[kFragmentSize];
  char where[kFragmentSize] = "";
  char order[kFragmentSize];
  char statement[kStatementSize];
  if (!FormatText(select, sizeof select, "SELECT * FROM User_Table") ||
      (byUser && !FormatText(where, sizeof where, " WHERE usUser = ?")) ||
      !FormatText(order, sizeof order, " ORDER BY User_Table.usNo asc;") ||
      !FormatText(statement, sizeof statement, "%s%s%s", select, where, order)) {
    return false;
  }
  SQLLEN userIndicator = 0;
  if (byUser && !SQL_SUCCEEDED(slot_.BindText(1, user, &userIndicator))) return false;

  SQLRETURN rc = slot_.Execute(statement);
  if (byUser) SQLFreeStmt(slot_.stmt(), SQL_RESET_PARAMS);
  // A failing statement is not a failed search: the list stays as it was.
  if (rc != SQL_SUCCESS) return true;

  DB_USER_ITEM& row = slot_.row;
  while (slot_.Fetch() == SQL_SUCCESS) {
    JoinScreenMask(row);
    if (!ReadKeyFile(row, keyFolder)) continue;
    if (byPassword) {
      char stored[kFragmentSize];
      CopyField(stored, row.usPassword, sizeof row.usPassword);
      bool same = std::strcmp(stored, password) == 0;
      explicit_bzero(stored, sizeof stored);
      if (!same) continue;
    }
    // Rows go on being fetched, and their key files read, once the list
    // is full; they are dropped.
    if (AppendUserItem(list, row) == AppendResult::kOutOfMemory) break;
  }
  slot_.CloseCursor();
  // The decoded password of the last row must not stay in the buffer.
  explicit_bzero(&row, sizeof row);
  explicit_bzero(password, sizeof password);
  return true;
}

}  // namespace db_utils
