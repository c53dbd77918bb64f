// The log search: one calendar day of the log into the host's list, oldest
// logNo first, with an optional page table over every matching row.
//
// Slot 1 of the store is opened on the day file of the query's date and
// closed again before the search returns. The list receives at most
// min(pageSize, 511) rows (pageSize 0: 511); its slot 511 always stays null.
// With a page table every matching row is read and recorded on page
// r / pageSize (a pageSize of 0 becomes 100, also in the caller's query);
// without one the search stops at the first row after the list is full.
//
// Ownership: list items are allocated with new (std::nothrow) DB_LOG_ITEM
// and page-table arrays with new (std::nothrow) uint32_t[]; each search that
// gets as far as running its statement frees the items the list holds, and
// each search given a page table frees its arrays. The host never frees
// them. An allocation that fails ends the search with the rows gathered so
// far (result 1).
//
// Results: 0 when the date has a zero year, month or day, the day file is
// missing or cannot be opened or prepared (nothing touched), or the
// statement does not fit its buffer. 1 otherwise, also when the statement
// fails (the list then keeps the previous search's items; a given page
// table is already emptied and holds the new query).
//
// Thread-safety: searches on one store are serialised on its searchLock(),
// so several threads may search at once. A list or page table must not be
// given to two searches at the same time.
#pragma once

#include "db_utils/db_utils.h"
#include "log/log_store.h"

namespace db_utils {

int SearchLog(CLogDb& store, DB_LOG_QUERY& query, DB_LOG_LIST& list, DB_LOG_PAGES* pages);

}  // namespace db_utils
