// CMarkDb, the bookmark store: the table Bookmark_Table in "<data>/mark.mdb".
//
// Every operation is one unit of work on the store's connection slot: Open
// on the database, Prepare (bind the five columns, probe the table), run the
// one statement, Close. Nothing stays open between calls, so the store needs
// no stop step. At start the store puts mark.mdb in place from the default
// directory's template when it is missing, and never replaces an existing
// one.
//
// Thread-safety: Insert, Delete and Search may be called from any thread;
// they are serialised on the store's mutex because they share the one slot
// and row buffer. Start and Stop run only inside _db_utils_Init and
// _db_utils_Exit, which overlap no other call.
#pragma once

#include <cstdint>
#include <mutex>

#include "db_utils/db_utils.h"
#include "frame/connection_slot.h"
#include "frame/write_outcome.h"

namespace db_utils {

class CMarkDb {
 public:
  // Most items a search delivers: one less than the list's slots.
  static constexpr std::uint32_t kListSlots = 256;

  CMarkDb() = default;
  CMarkDb(const CMarkDb&) = delete;
  CMarkDb& operator=(const CMarkDb&) = delete;

  // 1 when mark.mdb exists or the template was there to be copied; 0 when
  // both are missing (or a path does not fit its buffer), with a trace
  // line that says which.
  int Start();
  void Stop() {}

  // Each returns 1 on success and 0 on failure. An insert or delete whose
  // commit failed after the engine may have written it is looked for
  // (frame/write_outcome.h): 1 when it is there after all, 0 with a trace
  // line when that could not be known.
  int Insert(const DB_MARK_ITEM& item);
  int Delete(std::int64_t bmNo);
  int Search(const DB_MARK_QUERY& query, DB_MARK_LIST& list);

 private:
  int CopyMarkTemplate();
  int Open();
  // One attempt of an insert (bmNo: the number the row took) or a delete,
  // each a unit of work of its own; the caller holds mu_.
  WriteOutcome AttemptInsert(const DB_MARK_ITEM& item, std::int64_t& bmNo,
                             ConnectionSlot::Diagnostic& failure);
  WriteOutcome AttemptDelete(std::int64_t bmNo, ConnectionSlot::Diagnostic& failure);
  // In a unit of work of its own: whether the row of bmNo is there (and,
  // with an item, is that item); kUnknown when it cannot be read.
  WriteOutcome LookForBookmark(std::int64_t bmNo, const DB_MARK_ITEM* item);
  static void TraceWriteDoubt(Doubt doubt, const char* what,
                              const ConnectionSlot::Diagnostic& failure);
  int SearchRows(const DB_MARK_QUERY& query, DB_MARK_LIST& list);

  // Runs operation between Open/Prepare and Close; 1 only when all succeed.
  template <class Operation>
  int UnitOfWork(Operation&& operation);

  std::mutex mu_;                  // one call at a time on slot_
  BoundSlot<DB_MARK_ITEM> slot_;   // guarded by mu_
};

}  // namespace db_utils
