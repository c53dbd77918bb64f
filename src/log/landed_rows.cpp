#include "log/landed_rows.h"

#include <cinttypes>
#include <cstring>

#include "frame/text_buffer.h"

namespace db_utils {
namespace {

// The row as InsertItem wrote the item: the note up to its terminator, at
// most 127 characters.
bool IsRowOf(const DB_LOG_ITEM& row, const DB_LOG_ITEM& item) {
  char note[kNoteSize];
  CopyField(note, item.logNote, sizeof item.logNote);
  return row.logTime == item.logTime && row.logType == item.logType &&
         std::strncmp(row.logNote, note, sizeof note) == 0;
}

}  // namespace

bool ReadLastLogNo(BoundSlot<DB_LOG_ITEM>& slot, int64_t& last) {
  // MAX of no row is NULL, which leaves the cleared row's 0.
  const bool read = slot.Execute("SELECT MAX(logNo) FROM Log_Table") == SQL_SUCCESS &&
                    slot.Fetch() == SQL_SUCCESS;
  if (read) last = slot.row.logNo;
  slot.CloseCursor();
  return read;
}

int CountLandedItems(BoundSlot<DB_LOG_ITEM>& slot, int64_t afterLogNo,
                     const std::function<const DB_LOG_ITEM*(int)>& expected) {
  char statement[kStatementSize];
  if (!FormatText(statement, sizeof statement,
                  "SELECT * FROM Log_Table WHERE logNo > %" PRId64 " ORDER BY logNo", afterLogNo) ||
      slot.Execute(statement) != SQL_SUCCESS) {
    return -1;
  }
  int found = 0;
  for (const DB_LOG_ITEM* item = expected(0); item != nullptr; item = expected(found)) {
    const SQLRETURN rc = slot.Fetch();
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS) {
      found = -1;
      break;
    }
    if (!IsRowOf(slot.row, *item)) break;
    ++found;
  }
  slot.CloseCursor();
  return found;
}

}  // namespace db_utils
