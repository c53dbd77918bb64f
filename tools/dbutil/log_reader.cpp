/*
 * Reads the log rows of one day through _db_log_Search and hands them out as copies. Each search
 * reuses g_list, so CopyRows has to run before the next one, and calls from two threads would mix
 * their results. ReadLogPage and ReadLastRows first search with a page table, whose 32-bit row
 * numbers PageRanges widens, and then search again by full row numbers. ReadLogPage throws on
 * failure, whereas ReadLogAfter and ReadLastRows return the rows they have, or none.
 */
#include "log_reader.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "environment.h"
#include "log_files.h"
#include "tool_error.h"

namespace dbutil {
namespace {

// Static storage: the library keeps the items of the last search, and a
// leak checker sees them reachable from here at exit.
DB_LOG_LIST g_list;
DB_LOG_PAGES g_pages;

constexpr int64_t kLowMask = 0xFFFFFFFFLL;
constexpr int64_t kWrap = 0x100000000LL;

// Fields not set here, such as pageSize and the logNoFrom and logNoTo bounds, start at zero;
// callers fill in what they need.
DB_LOG_QUERY BuildQuery(const Date& date, const LogFilter& filter) {
  DB_LOG_QUERY query{};
  query.date = ToCalTime(date);
  query.logType = filter.type;
  query.logTimeFrom = filter.timeFrom;
  query.logTimeTo = filter.timeTo;
  query.logNo = filter.logNo;
  std::snprintf(query.logNote, sizeof query.logNote, "%s", filter.note.c_str());
  return query;
}

std::vector<DB_LOG_ITEM> CopyRows() {
  std::vector<DB_LOG_ITEM> rows;
  for (uint32_t i = 0; i < g_list.count && i < std::size(g_list.items); ++i) {
    if (g_list.items[i] != nullptr) rows.push_back(*g_list.items[i]);
  }
  return rows;
}

// Full logNo of a page-table value, given the full logNo at or before it.
int64_t Widen(uint32_t low, int64_t previous) {
  // Takes the high half from previous and adds 2^32 if the result falls behind. With previous
  // 0x1FFFFFFFE and low 3 the first try is 0x100000003, which is smaller, so the answer is
  // 0x200000003. This holds only while numbers ascend and the gap stays below 2^32.
  int64_t candidate = (previous & ~kLowMask) | static_cast<int64_t>(low);
  if (candidate < previous) candidate += kWrap;
  return candidate;
}

struct PageRange {
  int64_t first;
  int64_t last;
};

// Every page's range, rebuilt from the page table and the first row.
std::vector<PageRange> PageRanges(int64_t firstRowNo) {
  std::vector<PageRange> ranges;
  // The first row's full number anchors the chain. Each result is the lower bound for the next, so
  // the pages must be walked in order.
  int64_t previous = firstRowNo;
  for (uint32_t p = 0; p < g_pages.count; ++p) {
    PageRange range;
    range.first = Widen(g_pages.firstLogNo[p], previous);
    range.last = Widen(g_pages.lastLogNo[p], range.first);
    previous = range.last;
    ranges.push_back(range);
  }
  return ranges;
}

// A day file that a writer (this process's or the host's) is opening may be
// locked for a moment; a search that fails is tried twice more before the
// failure counts.
int SearchWithRetry(DB_LOG_QUERY* query, DB_LOG_PAGES* pages) {
  for (int attempt = 0;; ++attempt) {
    if (_db_log_Search(query, &g_list, pages) == 1) return 1;
    // Attempts 0, 1 and 2 make three searches with two waits of 100 ms between them.
    if (attempt == 2) return 0;
    usleep(100 * 1000);
  }
}

bool DayFileExists(const Date& date) {
  return access(DayFilePath(LogDir(), date).c_str(), F_OK) == 0;
}

}  // namespace

std::string LogTypeName(int32_t type) {
  switch (type) {
    case 1: return "system";
    case 2: return "user";
    case 3: return "network";
    case 4: return "event";
    default: return fmt::format("{}", type);
  }
}

LogPage ReadLogPage(const Date& date, const LogFilter& filter, uint32_t pageSize,
                    uint32_t page) {
  if (!DayFileExists(date)) {
    throw ToolError(fmt::format("no log file for {} in {}", DateText(date), LogDir()));
  }
  DB_LOG_QUERY query = BuildQuery(date, filter);
  query.pageSize = pageSize;
  if (SearchWithRetry(&query, &g_pages) != 1) {
    throw ToolError(fmt::format(
        "the search of {} failed; run with --trace FILE and read the library's lines there",
        DayFilePath(LogDir(), date)));
  }
  LogPage result;
  result.size = query.pageSize;
  result.count = g_pages.count;
  result.rows = CopyRows();
  // No match is a valid answer for page 1: an empty page with count 0.
  if (result.count == 0 || result.rows.empty()) {
    if (page > 1) {
      throw ToolError(fmt::format("there is no page {}: no rows match on {}", page,
                                  DateText(date)));
    }
    result.count = 0;
    return result;
  }
  if (page > result.count) {
    throw ToolError(fmt::format("there is no page {}: {} has {} page{} of {} rows", page,
                                DateText(date), result.count, result.count == 1 ? "" : "s",
                                result.size));
  }
  result.number = page;
  if (page == 1) return result;

  // Pages count from 1. The ranges come from the first search's table and first row. The same
  // filter is applied again, because a range can also span rows that do not match.
  const PageRange range = PageRanges(result.rows.front().logNo)[page - 1];
  DB_LOG_QUERY pageQuery = BuildQuery(date, filter);
  pageQuery.pageSize = pageSize;
  pageQuery.logNoFrom = range.first;
  pageQuery.logNoTo = range.last;
  if (SearchWithRetry(&pageQuery, nullptr) != 1) {
    throw ToolError(fmt::format("the search of page {} of {} failed; run with --trace FILE",
                                page, DateText(date)));
  }
  result.rows = CopyRows();
  return result;
}

// A missing file and a failed search both look like no new rows; there is no retry here.
std::vector<DB_LOG_ITEM> ReadLogAfter(const Date& date, int64_t after) {
  if (!DayFileExists(date)) return {};
  DB_LOG_QUERY query = BuildQuery(date, LogFilter{});
  query.logNoFrom = after + 1;
  if (_db_log_Search(&query, &g_list, nullptr) != 1) return {};
  return CopyRows();
}

std::vector<DB_LOG_ITEM> ReadLastRows(const Date& date, uint32_t count) {
  if (count == 0 || !DayFileExists(date)) return {};
  DB_LOG_QUERY query = BuildQuery(date, LogFilter{});
  query.pageSize = kMaxRowsPerSearch;
  if (_db_log_Search(&query, &g_list, &g_pages) != 1 || g_list.count == 0) return {};
  const std::vector<PageRange> ranges = PageRanges(g_list.items[0]->logNo);
  // The last rows lie in the last page or the last two.
  const size_t firstPage = ranges.size() >= 2 ? ranges.size() - 2 : 0;
  // The last page may hold a single row, so the one before it is read too; with three pages the
  // start is page 2. That is enough for a count of up to one page.
  DB_LOG_QUERY tail = BuildQuery(date, LogFilter{});
  tail.logNoFrom = ranges[firstPage].first;
  std::vector<DB_LOG_ITEM> rows;
  for (;;) {
    if (_db_log_Search(&tail, &g_list, nullptr) != 1) break;
    std::vector<DB_LOG_ITEM> got = CopyRows();
    if (got.empty()) break;
    rows.insert(rows.end(), got.begin(), got.end());
    // A full batch may have more rows behind it, so the search goes on after its last row; a short
    // one ends the loop.
    if (got.size() < kMaxRowsPerSearch) break;
    tail.logNoFrom = got.back().logNo + 1;
  }
  if (rows.size() > count) rows.erase(rows.begin(), rows.end() - count);
  return rows;
}

}  // namespace dbutil
