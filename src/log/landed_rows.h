// Learning which log rows a commit left in a day file, for a commit that
// failed with an unknown outcome (frame/write_outcome.h).
//
// Within a transaction the writer (or a forced write) holds the day file's
// write lock, so the rows it inserts follow the highest logNo it finds
// there, one after another (logNo is assigned by the database and grows
// with each insert). Read inside the transaction before the commit, that
// number tells, on a new connection afterwards, where the transaction's rows
// are if it landed: the rows after it, compared with the items, show how
// many of them did.
//
// Thread-safety: the functions use only the slot given, which belongs to
// the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "db_utils/db_utils.h"
#include "frame/connection_slot.h"

namespace db_utils {

// The highest logNo of Log_Table (0 when it has no row) into last; false
// when it cannot be read. The slot must be prepared.
bool ReadLastLogNo(BoundSlot<DB_LOG_ITEM>& slot, int64_t& last);

// Reads the rows after afterLogNo in logNo order and compares them with
// expected(0), expected(1), ... (each called once, in turn; null: no more
// items): the number of leading items that are there, as the insert wrote
// them (time, type and note), or -1 when the rows cannot be read. The slot
// must be prepared.
int CountLandedItems(BoundSlot<DB_LOG_ITEM>& slot, int64_t afterLogNo,
                     const std::function<const DB_LOG_ITEM*(int)>& expected);

}  // namespace db_utils
