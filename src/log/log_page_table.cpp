/*
 * Fills a page table row by row: RecordPageRow grows the arrays until the page has an entry, then
 * extends the last page or opens a new one. Both Grow and ResetPageTable free the old arrays with
 * delete[], so the pointers must be null or come from Grow.
 */
#include "log/log_page_table.h"

#include <algorithm>
#include <new>

namespace db_utils {
namespace {

// Grows both arrays by kPageTableGrowth entries, keeping the old entries.
// The new arrays replace the old ones only when both were allocated.
bool Grow(DB_LOG_PAGES& pages) {
  // Keeps the sum below from wrapping round to a small capacity.
  if (pages.capacity > UINT32_MAX - kPageTableGrowth) return false;
  const uint32_t capacity = pages.capacity + kPageTableGrowth;
  uint32_t* first = new (std::nothrow) uint32_t[capacity];
  uint32_t* last = new (std::nothrow) uint32_t[capacity];
  if (first == nullptr || last == nullptr) {
    delete[] first;
    delete[] last;
    return false;
  }
  if (pages.capacity != 0) {
    std::copy_n(pages.firstLogNo, pages.capacity, first);
    std::copy_n(pages.lastLogNo, pages.capacity, last);
  }
  std::fill(first + pages.capacity, first + capacity, 0u);
  std::fill(last + pages.capacity, last + capacity, 0u);
  delete[] pages.firstLogNo;
  delete[] pages.lastLogNo;
  pages.firstLogNo = first;
  pages.lastLogNo = last;
  pages.capacity = capacity;
  return true;
}

}  // namespace

void ResetPageTable(DB_LOG_PAGES& pages) {
  delete[] pages.firstLogNo;
  delete[] pages.lastLogNo;
  pages.firstLogNo = nullptr;
  pages.lastLogNo = nullptr;
  pages.count = 0;
  pages.reserved = 0;
  pages.capacity = 0;
}

bool RecordPageRow(DB_LOG_PAGES& pages, uint64_t page, uint32_t value) {
  while (page >= pages.capacity) {
    if (!Grow(pages)) return false;
  }
  // Values 7 and 9 for page 0, then 12 for page 1, leave firstLogNo 7, 12, lastLogNo 9, 12 and
  // count 2.
  if (pages.count != 0 && page == pages.count - 1) {
    pages.lastLogNo[page] = value;
  } else {
    pages.firstLogNo[page] = value;
    pages.lastLogNo[page] = value;
    ++pages.count;
  }
  return true;
}

}  // namespace db_utils
