// The page table of a log search (DB_LOG_PAGES): for each page of pageSize
// matching rows, the low 32 bits of the logNo of its first and last row.
//
// The two arrays belong to the library and are allocated with
// new (std::nothrow) uint32_t[] (freed with delete[]), like the list items;
// the host never frees them. They grow 1024 entries at a time, so
// capacity is always a multiple of 1024, and count <= capacity.
//
// Thread-safety: none; a page table is filled by one search at a time.
#pragma once

#include <cstdint>

#include "db_utils/db_utils.h"

namespace db_utils {

inline constexpr uint32_t kPageTableGrowth = 1024;

// Frees both arrays and sets count, reserved and capacity to 0.
void ResetPageTable(DB_LOG_PAGES& pages);

// Records one row, the value being the low 32 bits of its logNo, for page
// `page`: a row of the last page moves that page's last number; any other
// row opens page `count`. Pages arrive in order (page is count - 1 or
// count). False when the arrays had to grow and could not; the table then
// keeps what it held.
bool RecordPageRow(DB_LOG_PAGES& pages, uint64_t page, uint32_t value);

}  // namespace db_utils
