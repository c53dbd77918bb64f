// Reading one day of the log through _db_log_Search: one page of rows
// picked through the page table, or the rows after a known logNo.
//
// The page table keeps only the low 32 bits of each page's first and last
// logNo. The full numbers are rebuilt from the first row of the search,
// whose logNo is whole, and the rule that logNo only grows: each value
// that is below the previous one has wrapped past a multiple of 2^32.
//
// Thread-safety: the library's list and page table are process-wide (the
// library keeps the items of the last search); one reader call at a time,
// with a LibrarySession alive.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "db_utils/db_utils.h"
#include "time_text.h"

namespace dbutil {

struct LogFilter {
  int32_t type = 0;       // 0: any
  std::string note;       // fragment the note must contain; empty: any
  STAMP64 timeFrom = 0;   // 0: no bound
  STAMP64 timeTo = 0;
  int64_t logNo = 0;      // exact number; 0: any
};

struct LogPage {
  std::vector<DB_LOG_ITEM> rows;
  uint32_t number = 0;  // 1-based; 0 when there are no rows
  uint32_t count = 0;   // pages in all
  uint32_t size = 0;    // rows per page
};

// The most rows one search delivers: the list keeps its last slot NULL.
constexpr uint32_t kMaxRowsPerSearch = std::size(DB_LOG_LIST{}.items) - 1;

// Page `page` (1-based) of the day's rows that match. Throws ToolError when
// the search fails or the page does not exist.
LogPage ReadLogPage(const Date& date, const LogFilter& filter, uint32_t pageSize,
                    uint32_t page);

// Rows with logNo > after, oldest first, at most kMaxRowsPerSearch. An
// empty result also when the day file does not exist (yet).
std::vector<DB_LOG_ITEM> ReadLogAfter(const Date& date, int64_t after);

// The last `count` rows of the day (count <= kMaxRowsPerSearch), oldest
// first; empty when the day has none or no file.
std::vector<DB_LOG_ITEM> ReadLastRows(const Date& date, uint32_t count);

// "system", "user", "network", "event", or the number.
std::string LogTypeName(int32_t type);

}  // namespace dbutil
