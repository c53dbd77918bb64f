// The writer's batch: the items it has taken out of the ring and not yet
// written, in their order, each with the date that chooses its day file.
//
// The batch is the writer's own memory, allocated once with the store:
// kBound items (about 176 KB). The writer copies each item out of its cell
// and releases the cell before adding the item here, so producers get the
// space back before any insert runs. The writer writes the batch as runs of consecutive items of
// one date, one transaction each, and keeps what is not yet written when a
// transaction fails.
//
// Thread-safety: the writer thread's alone.
#pragma once

#include <memory>

#include "db_utils/db_utils.h"

namespace db_utils {

class LogBatch {
 public:
  // The most items one batch, and so one transaction, holds.
  static constexpr int kBound = 1000;

  LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  bool full() const { return count_ == kBound; }
  // Nothing left to write (also when empty).
  bool done() const { return next_ == count_; }
  // The first item not yet written.
  int next() const { return next_; }
  // Items taken and neither written nor refused.
  int pending() const;

  // Adds an item with the date of its day file. The batch must not be full.
  void Add(const DB_LOG_ITEM& item, const CALTIME& date);

  const DB_LOG_ITEM& item(int i) const { return entries_[i].item; }
  const CALTIME& date(int i) const { return entries_[i].date; }

  // Items the database refused are lost: they are skipped when the run they
  // belong to is written again.
  bool refused(int i) const { return entries_[i].refused; }
  void Refuse(int i) { entries_[i].refused = true; }

  // One past the last item of the run that starts at next(): the first later
  // item of another day, or the end of the batch.
  int RunEnd() const;

  // The items before end are written (or refused); the batch empties once
  // all are.
  void Written(int end);

  void Clear() { count_ = next_ = 0; }

 private:
  struct Entry {
    DB_LOG_ITEM item;
    CALTIME date;
    bool refused;
  };
  std::unique_ptr<Entry[]> entries_;
  int count_ = 0;
  int next_ = 0;
};

}  // namespace db_utils
