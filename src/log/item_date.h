// The local date whose day file receives a log item.
//
// An item goes into the day file of its stamp's local date. A stamp that the
// time service cannot place in the calendar (INT64_MIN, INT64_MAX, or any
// other far outside the years a day file can be named for) would name a file
// that no search, listing or purge reaches ("0000-00-00.mdb"). Such an item
// goes into the day file of the local date at which it is written instead,
// with its stamp unchanged; the first item of each run of such items traces
// one line.
//
// The date of the last second converted is kept: a burst of items shares
// its second, and the time service's conversion (the local calendar) is the
// larger part of what the writer spends on an item besides its insert.
//
// Thread-safety: one ItemDates per thread (it remembers the run and the last
// second).
#pragma once

#include <cstdint>

#include "db_utils/db_utils.h"

namespace db_utils {

class ItemDates {
 public:
  CALTIME DateOf(STAMP64 stamp);

  // Items without a calendar date go into the day file of day from now on,
  // instead of that of the date at which they are written (a migration
  // taken up again keeps the day it began with).
  void SendUndatedTo(const CALTIME& day) {
    undatedDay_ = day;
    undatedDayGiven_ = true;
  }
  // Whether the last DateOf met a stamp without a calendar date.
  bool lastUndated() const { return inRun_; }

 private:
  bool undatedDayGiven_ = false;
  CALTIME undatedDay_{};
  bool inRun_ = false;  // the last item had no calendar date
  bool cached_ = false;
  int64_t cachedSecond_ = 0;  // of a stamp with a calendar date
  CALTIME cachedDate_{};
};

}  // namespace db_utils
