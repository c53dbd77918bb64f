#include "mark/mark_store.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "db_utils/host_services.h"
#include "disk/disk_object.h"
#include "frame/database_paths.h"
#include "frame/result_list.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "frame/write_outcome.h"
#include "mark/mark_statement.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr const char* kInsertStatement =
    "INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (?, ?, ?, ?)";

// The row as the insert wrote the item: each text up to its terminator, at
// most 63 characters.
bool IsRowOf(const DB_MARK_ITEM& row, const DB_MARK_ITEM& item) {
  char name[kFragmentSize];
  char user[kFragmentSize];
  char note[kFragmentSize];
  CopyField(name, item.bmName, sizeof item.bmName);
  CopyField(user, item.bmUser, sizeof item.bmUser);
  CopyField(note, item.bmNote, sizeof item.bmNote);
  return row.bmTime == item.bmTime && std::strncmp(row.bmName, name, sizeof name) == 0 &&
         std::strncmp(row.bmUser, user, sizeof user) == 0 &&
         std::strncmp(row.bmNote, note, sizeof note) == 0;
}

}  // namespace

int CMarkDb::Start() {
  char path[kPathSize];
  if (!ComposeMarkDatabasePath(path, sizeof path, _host_path_Data())) {
    return TraceStartFailure("bookmark", "the path of mark.mdb does not fit %zu characters",
                             kPathSize - 1);
  }
  // Any directory entry of that exact name counts, as a file search would.
  if (platform::Exists(path)) return 1;
  _host_util_MakeDirs(path);
  return CopyMarkTemplate();
}

int CMarkDb::CopyMarkTemplate() {
  // Each host text is copied at once: the next host call may reuse the
  // storage behind the pointer it returned.
  char templatePath[kPathSize];
  const bool templateFits =
      ComposeMarkDatabasePath(templatePath, sizeof templatePath, _host_path_Default());
  char dataDir[kPathSize];
  const char* data = _host_path_Data();
  if (!templateFits || data == nullptr || !FormatText(dataDir, sizeof dataDir, "%s", data)) {
    return TraceStartFailure("bookmark", "the template or data path does not fit %zu characters",
                             kPathSize - 1);
  }
  if (!platform::Exists(templatePath)) return TraceMissingTemplate("bookmark", templatePath);
  // Never replaces: a mark.mdb placed meanwhile by another process starting
  // on the same folder is used as found. A failed copy shows later, when
  // the exports cannot open the database.
  CDiskObject disk;
  disk.PlaceIntoFolder(templatePath, dataDir);
  return 1;
}

int CMarkDb::Open() {
  char path[kPathSize];
  if (!ComposeMarkDatabasePath(path, sizeof path, _host_path_Data())) return 0;
  return slot_.Open(path);
}

template <class Operation>
int CMarkDb::UnitOfWork(Operation&& operation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!Open()) return 0;
  return slot_.PreparedUnit(operation);
}

// Inserts and deletes settle a commit whose outcome is unknown
// (frame/write_outcome.h): an insert by the row of the number it took, a
// delete by the row's absence.
int CMarkDb::Insert(const DB_MARK_ITEM& item) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t bmNo = 0;
  ConnectionSlot::Diagnostic failure;
  const WriteOutcome outcome = WriteSettlingDoubt(
      [&] { return AttemptInsert(item, bmNo, failure); },
      [&] { return LookForBookmark(bmNo, &item); },
      [&](Doubt doubt) { TraceWriteDoubt(doubt, "bookmark insert", failure); });
  return outcome == WriteOutcome::kWritten ? 1 : 0;
}

int CMarkDb::Delete(std::int64_t bmNo) {
  std::lock_guard<std::mutex> lock(mu_);
  ConnectionSlot::Diagnostic failure;
  const WriteOutcome outcome = WriteSettlingDoubt(
      [&] { return AttemptDelete(bmNo, failure); },
      [&] { return DeleteSeen(LookForBookmark(bmNo, nullptr)); },
      [&](Doubt doubt) { TraceWriteDoubt(doubt, "bookmark delete", failure); });
  return outcome == WriteOutcome::kWritten ? 1 : 0;
}

int CMarkDb::Search(const DB_MARK_QUERY& query, DB_MARK_LIST& list) {
  return UnitOfWork([&] { return SearchRows(query, list); });
}

void CMarkDb::TraceWriteDoubt(Doubt doubt, const char* what,
                              const ConnectionSlot::Diagnostic& failure) {
  char path[kPathSize];
  if (ComposeMarkDatabasePath(path, sizeof path, _host_path_Data())) {
    TraceDoubt(doubt, what, path, failure);
  }
}

WriteOutcome CMarkDb::AttemptInsert(const DB_MARK_ITEM& item, int64_t& bmNo,
                                    ConnectionSlot::Diagnostic& failure) {
  // bmNo is the database's to assign and is not read. The time goes in as
  // decimal text, which the database converts to the column's type.
  char time[kFragmentSize];
  char name[kFragmentSize];
  char user[kFragmentSize];
  char note[kFragmentSize];
  if (!FormatText(time, sizeof time, "%" PRId64, item.bmTime) || !Open()) {
    return WriteOutcome::kNotWritten;
  }
  ClosedOnExit closed(slot_);
  // In a transaction of its own, so that the number the row takes can be
  // read before it commits.
  if (!slot_.Prepare() || !slot_.BeginTransactions()) return WriteOutcome::kNotWritten;
  CopyField(name, item.bmName, sizeof item.bmName);
  CopyField(user, item.bmUser, sizeof item.bmUser);
  CopyField(note, item.bmNote, sizeof item.bmNote);
  const char* parameters[] = {time, name, user, note};
  SQLLEN indicators[4];
  for (SQLUSMALLINT i = 0; i < 4; ++i) {
    if (!SQL_SUCCEEDED(slot_.BindText(i + 1, parameters[i], &indicators[i]))) {
      return WriteOutcome::kNotWritten;
    }
  }
  WriteOutcome outcome = WriteOutcome::kNotWritten;
  if (slot_.Execute(kInsertStatement) == SQL_SUCCESS) {
    SQLFreeStmt(slot_.stmt(), SQL_RESET_PARAMS);
    const bool numbered = slot_.Execute("SELECT MAX(bmNo) FROM Bookmark_Table") == SQL_SUCCESS &&
                          slot_.Fetch() == SQL_SUCCESS;
    bmNo = slot_.row.bmNo;
    slot_.CloseCursor();
    if (numbered) {
      const bool committed = slot_.Commit();
      if (!committed) failure = slot_.OfConnection();
      outcome = OutcomeOfCommit(committed, failure);
    }
  }
  slot_.Rollback();  // what did not commit is undone
  return CloseAttempt(slot_, outcome);
}

WriteOutcome CMarkDb::AttemptDelete(std::int64_t bmNo, ConnectionSlot::Diagnostic& failure) {
  char statement[kStatementSize];
  if (!FormatText(statement, sizeof statement, "DELETE * FROM Bookmark_Table WHERE bmNo = %" PRId64,
                  bmNo) ||
      !Open()) {
    return WriteOutcome::kNotWritten;
  }
  ClosedOnExit closed(slot_);
  if (!slot_.Prepare()) return WriteOutcome::kNotWritten;
  // A number that no row carries comes back as SQL_NO_DATA: a failure.
  const SQLRETURN rc = slot_.Execute(statement);
  if (rc == SQL_ERROR) failure = slot_.OfStatement();
  return CloseAttempt(slot_, OutcomeOfStatement(rc, failure));
}

WriteOutcome CMarkDb::LookForBookmark(std::int64_t bmNo, const DB_MARK_ITEM* item) {
  char statement[kStatementSize];
  if (!FormatText(statement, sizeof statement, "SELECT * FROM Bookmark_Table WHERE bmNo = %" PRId64,
                  bmNo) ||
      !Open()) {
    return WriteOutcome::kUnknown;
  }
  ClosedOnExit closed(slot_);
  if (!slot_.Prepare()) return WriteOutcome::kUnknown;
  // The row of that number is the one inserted (a number taken again after
  // a commit that did not land belongs to another bookmark).
  return LookForRow(slot_, statement, [&] { return item == nullptr || IsRowOf(slot_.row, *item); });
}

int CMarkDb::SearchRows(const DB_MARK_QUERY& query, DB_MARK_LIST& list) {
  if (!slot_.IsOpen() || query.bmName[0] == '\0') return 0;
  MarkSearchStatement statement;
  if (!BuildMarkSearch(query, statement)) return 0;
  SQLLEN indicators[MarkSearchStatement::kMaxParameters];
  for (std::size_t i = 0; i < statement.parameterCount; ++i) {
    if (!SQL_SUCCEEDED(slot_.BindText(static_cast<SQLUSMALLINT>(i + 1), statement.parameters[i],
                                      &indicators[i]))) {
      return 0;
    }
  }
  // A statement the database refuses leaves the list exactly as it was.
  if (slot_.Execute(statement.text) != SQL_SUCCESS) return 1;

  // Items of the previous search are freed up to the first empty slot;
  // items beyond it stay and are reused when a row reaches their slot.
  FreeLeadingItems(list.items);
  list.count = 0;
  // The loop ends at the first result other than SQL_SUCCESS: SQL_NO_DATA
  // after the last row, or SQL_SUCCESS_WITH_INFO (a text cut to fit), whose
  // row and later rows are not delivered. The last slot is never filled.
  while (slot_.Fetch() == SQL_SUCCESS) {
    if (list.count + 1 >= kListSlots) continue;
    DB_MARK_ITEM*& item = list.items[list.count];
    if (item == nullptr) item = new (std::nothrow) DB_MARK_ITEM();
    if (item == nullptr) break;  // out of memory: deliver what was gathered
    std::memcpy(item, &slot_.row, sizeof *item);
    ++list.count;
  }
  slot_.CloseCursor();
  return 1;
}

}  // namespace db_utils
