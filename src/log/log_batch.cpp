/*
 * Unwritten items are the entries from next_ up to count_; Add extends that range and Written
 * shortens it from the front.
 */
#include "log/log_batch.h"

#include "log/day_files.h"

namespace db_utils {

LogBatch::LogBatch() : entries_(new Entry[kBound]) {}

int LogBatch::pending() const {
  int n = 0;
  for (int i = next_; i < count_; ++i) n += entries_[i].refused ? 0 : 1;
  return n;
}

void LogBatch::Add(const DB_LOG_ITEM& item, const CALTIME& date) {
  Entry& e = entries_[count_++];
  e.item = item;
  e.date = date;
  e.refused = false;
}

int LogBatch::RunEnd() const {
  // Dates A, A, B from index 0 give 2; with nothing left the result is next_.
  int end = next_;
  while (end < count_ && SameDay(entries_[end].date, entries_[next_].date)) ++end;
  return end;
}

void LogBatch::Written(int end) {
  next_ = end;
  if (next_ == count_) Clear();
}

}  // namespace db_utils
