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
#include "mark/mark_statement.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr const char* kInsertStatement =
    "INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (?, ?, ?, ?)";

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

int CMarkDb::Insert(const DB_MARK_ITEM& item) {
  return UnitOfWork([&] { return InsertRow(item); });
}

int CMarkDb::Delete(std::int64_t bmNo) {
  return UnitOfWork([&] { return DeleteRow(bmNo); });
}

int CMarkDb::Search(const DB_MARK_QUERY& query, DB_MARK_LIST& list) {
  return UnitOfWork([&] { return SearchRows(query, list); });
}

int CMarkDb::InsertRow(const DB_MARK_ITEM& item) {
  if (!slot_.IsOpen()) return 0;
  // bmNo is the database's to assign and is not read. The time goes in as
  // decimal text, which the database converts to the column's type.
  char time[kFragmentSize];
  char name[kFragmentSize];
  char user[kFragmentSize];
  char note[kFragmentSize];
  if (!FormatText(time, sizeof time, "%" PRId64, item.bmTime)) return 0;
  CopyField(name, item.bmName, sizeof item.bmName);
  CopyField(user, item.bmUser, sizeof item.bmUser);
  CopyField(note, item.bmNote, sizeof item.bmNote);
  const char* parameters[] = {time, name, user, note};
  SQLLEN indicators[4];
  for (SQLUSMALLINT i = 0; i < 4; ++i) {
    if (!SQL_SUCCEEDED(slot_.BindText(i + 1, parameters[i], &indicators[i]))) return 0;
  }
  return slot_.Execute(kInsertStatement) == SQL_SUCCESS ? 1 : 0;
}

int CMarkDb::DeleteRow(std::int64_t bmNo) {
  if (!slot_.IsOpen()) return 0;
  char statement[kStatementSize];
  if (!FormatText(statement, sizeof statement, "DELETE * FROM Bookmark_Table WHERE bmNo = %" PRId64,
                  bmNo)) {
    return 0;
  }
  // A number that no row carries comes back as SQL_NO_DATA: a failure.
  return slot_.Execute(statement) == SQL_SUCCESS ? 1 : 0;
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
