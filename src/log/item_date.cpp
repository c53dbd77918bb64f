/*
 * Turns a stamp into its day file's date, from the last dated second, the time service or a
 * fallback day.
 */
#include "log/item_date.h"

#include <cinttypes>

#include "db_utils/host_services.h"
#include "log/day_files.h"
#include "platform/stamp_second.h"

namespace db_utils {

CALTIME ItemDates::DateOf(STAMP64 stamp) {
  const int64_t second = platform::SplitStamp(stamp).second;
  // Only seconds with a calendar date are cached, so a hit also ends a run of undated items.
  if (cached_ && second == cachedSecond_) {
    inRun_ = false;
    return cachedDate_;
  }
  CALTIME date{};
  _host_time_ToLocal(&stamp, 0, &date);
  if (IsDayFileDate(date)) {
    inRun_ = false;
    cached_ = true;
    cachedSecond_ = second;
    cachedDate_ = date;
    return date;
  }
  // The fallback is never cached: a later hit would clear inRun_, and today's date can change
  // between items.
  if (undatedDayGiven_) {
    date = undatedDay_;
  } else {
    _host_time_NowLocal(&date, 0);
  }
  if (!inRun_) {
    _host_util_Trace("Log item stamped %" PRId64
                     " has no calendar date; written to the day file of %04u-%02u-%02u, stamp "
                     "unchanged\r\n",
                     stamp, unsigned{date.year}, unsigned{date.month}, unsigned{date.day});
  }
  inRun_ = true;
  return date;
}

}  // namespace db_utils
