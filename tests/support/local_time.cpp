/*
 * Both stamp functions fill the same tm and differ only in the converter, mktime for the process
 * time zone and timegm for UTC; the seconds are then scaled to microseconds.
 */
#include "local_time.h"

#include <ctime>

namespace db_test {

namespace {

tm Fields(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  // tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;  // local time: the zone's rules say whether DST applies
  return t;
}

}  // namespace

int64_t StampOfLocal(int year, int month, int day, int hour, int minute, int second) {
  tm t = Fields(year, month, day, hour, minute, second);
  return static_cast<int64_t>(mktime(&t)) * 1000000;
}

int64_t StampOfUtc(int year, int month, int day, int hour, int minute, int second) {
  tm t = Fields(year, month, day, hour, minute, second);
  return static_cast<int64_t>(timegm(&t)) * 1000000;
}

}  // namespace db_test
