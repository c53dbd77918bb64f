// The log search: one day of the log into the host's list, with an optional
// page table over every matching row.
//
// Thread-safety: searches are serialised on the store's search lock.
#pragma once

#include "db_utils/db_utils.h"
#include "log/log_store.h"

namespace db_utils {

int SearchLog(CLogDb& store, DB_LOG_QUERY& query, DB_LOG_LIST& list, DB_LOG_PAGES* pages);

}  // namespace db_utils
