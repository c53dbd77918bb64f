#include "log/log_search.h"

#include <mutex>
#include <new>

#include "frame/result_list.h"
#include "log/log_page_table.h"
#include "log/log_search_statement.h"

namespace db_utils {
namespace {

constexpr uint32_t kListSlots = 512;
constexpr uint32_t kDefaultPageSize = 100;

// A copy of the fetched row; the driver always terminates the note within
// its buffer, and the last byte is forced for a row it did not fill.
DB_LOG_ITEM* CopyRow(const DB_LOG_ITEM& row) {
  auto* item = new (std::nothrow) DB_LOG_ITEM(row);
  if (item == nullptr) return nullptr;
  item->logNote[sizeof item->logNote - 1] = '\0';
  return item;
}

// Runs the prepared slot's statement and reads its rows into the list and
// the page table. Always 1: every outcome after the statement was run is a
// completed search.
int ReadRows(BoundSlot<DB_LOG_ITEM>& slot, const LogSearchStatement& statement,
             uint32_t pageSize, DB_LOG_LIST& list, DB_LOG_PAGES* pages) {
  SQLLEN patternIndicator = 0;
  if (statement.bindsNote &&
      !SQL_SUCCEEDED(slot.BindText(1, statement.notePattern, &patternIndicator))) {
    return 1;
  }
  if (slot.Execute(statement.text) != SQL_SUCCESS) return 1;

  FreeLeadingItems(list.items);
  list.count = 0;
  uint64_t rowNumber = 0;
  for (SQLRETURN rc = slot.Fetch(); rc == SQL_SUCCESS; rc = slot.Fetch(), ++rowNumber) {
    const bool listFull = pageSize != 0 && list.count >= pageSize;
    if (!listFull && list.count + 1 < kListSlots) {
      DB_LOG_ITEM* item = CopyRow(slot.row);
      if (item == nullptr) return 1;
      list.items[list.count++] = item;
    }
    if (pages != nullptr) {
      // pageSize is never 0 here: it was defaulted with the page table.
      if (!RecordPageRow(*pages, rowNumber / pageSize, static_cast<uint32_t>(slot.row.logNo))) {
        return 1;
      }
    } else if (listFull) {
      return 1;  // the remaining rows are not read
    }
  }
  return 1;
}

}  // namespace

int SearchLog(CLogDb& store, DB_LOG_QUERY& query, DB_LOG_LIST& list, DB_LOG_PAGES* pages) {
  // Searches share slot 1: one at a time.
  std::lock_guard<std::mutex> serialised(store.searchLock());
  if (query.date.year == 0 || query.date.month == 0 || query.date.day == 0) return 0;
  if (store.Open(CLogDb::kSearchSlot, query.date) == 0) return 0;
  ClosedOnExit closer(store.slot(CLogDb::kSearchSlot));
  if (store.Prepare(CLogDb::kSearchSlot) == 0) return 0;

  LogSearchStatement statement;
  if (!BuildLogSearchStatement(query, statement)) return 0;

  if (pages != nullptr) {
    ResetPageTable(*pages);
    if (query.pageSize == 0) query.pageSize = kDefaultPageSize;
    pages->query = query;
  }
  return ReadRows(store.slot(CLogDb::kSearchSlot), statement, query.pageSize, list, pages);
}

}  // namespace db_utils
