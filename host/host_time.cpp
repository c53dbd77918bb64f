// host_time: time stamps and local calendar time.
//
// STAMP64 counts microseconds since 1970-01-01 00:00:00 UTC. The local
// conversion uses localtime_r, i.e. the process time zone (TZ, as last read
// by tzset). CALTIME.reserved holds the microseconds within the millisecond
// (0..999), so a CALTIME keeps the full resolution of its stamp.
#include "db_utils/host_services.h"

#include "platform/stamp_second.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int64_t kMicrosPerSecond = db_utils::platform::kStampsPerSecond;

// The last stamp handed out by _host_time_Now. Stamps only grow: a clock
// that steps back leaves them counting on from here.
std::atomic<int64_t> g_last_stamp{INT64_MIN};

int64_t ClockMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

// The present moment as the stamps see it: never before a stamp already
// given out, so a date taken now is never earlier than an item's date.
int64_t CurrentMicros() {
  int64_t clock = ClockMicros();
  int64_t last = g_last_stamp.load(std::memory_order_acquire);
  return clock > last ? clock : last;
}

void EnsureTimeZoneRead() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

void ToCalendar(int64_t stamp, CALTIME* local) {
  std::memset(local, 0, sizeof *local);
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  const int64_t micros = split.micros;
  EnsureTimeZoneRead();
  time_t t = static_cast<time_t>(split.second);
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return;  // year out of range: all zero
  int year = parts.tm_year + 1900;
  if (year < 0 || year > 65535) return;
  local->year = static_cast<uint16_t>(year);
  local->month = static_cast<uint16_t>(parts.tm_mon + 1);
  local->dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  local->day = static_cast<uint16_t>(parts.tm_mday);
  local->hour = static_cast<uint16_t>(parts.tm_hour);
  local->minute = static_cast<uint16_t>(parts.tm_min);
  local->second = static_cast<uint16_t>(parts.tm_sec);
  local->millisecond = static_cast<uint16_t>(micros / 1000);
  local->reserved = static_cast<uint32_t>(micros % 1000);
}

}  // namespace

extern "C" void _host_time_Now(STAMP64* now) {
  if (now == nullptr) return;
  int64_t clock = ClockMicros();
  int64_t last = g_last_stamp.load(std::memory_order_relaxed);
  int64_t next;
  do {
    next = clock > last ? clock : last + 1;
  } while (!g_last_stamp.compare_exchange_weak(last, next, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
  *now = next;
}

extern "C" void _host_time_NowLocal(CALTIME* local, int /*unused*/) {
  if (local == nullptr) return;
  ToCalendar(CurrentMicros(), local);
}

extern "C" void _host_time_ToLocal(const STAMP64* stamp, int /*unused*/, CALTIME* local) {
  if (local == nullptr) return;
  if (stamp == nullptr) {
    std::memset(local, 0, sizeof *local);
    return;
  }
  ToCalendar(*stamp, local);
}

// Local ISO-8601 with milliseconds, e.g. "2026-12-22T19:45:01.123".
extern "C" void _host_time_NowText(char* text64, int /*unused1*/, int /*unused2*/) {
  if (text64 == nullptr) return;
  CALTIME now;
  ToCalendar(CurrentMicros(), &now);
  std::snprintf(text64, 64, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned{now.year},
                unsigned{now.month}, unsigned{now.day}, unsigned{now.hour},
                unsigned{now.minute}, unsigned{now.second}, unsigned{now.millisecond});
}
