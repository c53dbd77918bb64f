// Stamps and local calendar time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <cctype>
#include <ostream>
#include <string>
#include <tuple>

#include "db_utils/host_services.h"

namespace {

// Sets TZ for the scope and makes the process read it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string, because the setenv that follows may invalidate the
    // pointer from getenv.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Unsets TZ if it was not set before, since an empty TZ is not the same as none. The closing
  // tzset is needed because changing the variable alone does not update the C library's zone data.
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Ordered from the largest unit to the smallest, so comparing two tuples compares the times.
// dayOfWeek and reserved are left out, as they would not fit that order.
auto Fields(const CALTIME& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

auto Date(const CALTIME& t) { return std::make_tuple(t.year, t.month, t.day); }

TEST(Stamp, CountsMicrosecondsSinceTheUnixEpoch) {
  auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  STAMP64 stamp = 0;
  _host_time_Now(&stamp);
  auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Earlier tests may have pushed stamps a little ahead of the clock.
  EXPECT_GE(stamp, before);
  // Allows a lead of one second, counted in microseconds.
  EXPECT_LE(stamp, after + 1000000);
}

TEST(Stamp, BackToBackCallsNeverRepeat) {
  STAMP64 previous = 0;
  _host_time_Now(&previous);
  // Calls this close together can fall within one microsecond, where a plain clock reading would
  // repeat.
  for (int i = 0; i < 100000; ++i) {
    STAMP64 next = 0;
    _host_time_Now(&next);
    ASSERT_GT(next, previous);
    previous = next;
  }
}

struct KnownStamp {
  const char* tz;
  STAMP64 stamp;
  CALTIME expected;
};

// Lets a failed case be reported by its stamp and zone instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const KnownStamp& c) {
  return os << c.stamp << " in " << c.tz;
}

class ToLocalKnown : public ::testing::TestWithParam<KnownStamp> {};

// In a POSIX zone string the sign counts westward, so JST-9 is nine hours ahead of UTC: 19:45:01
// on 22 December becomes 04:45:01 on the 23rd, and the weekday moves from 2 to 3. Stamp -1 must
// round down, to 23:59:59.999 on 31 December 1969 with 999 microseconds left over, not toward
// zero.
TEST_P(ToLocalKnown, GivesTheCalendarFields) {
  ScopedTimeZone tz(GetParam().tz);
  CALTIME got;
  // Fills the result with 0xff, so a field that the conversion leaves unwritten fails the
  // comparison.
  std::memset(&got, 0xff, sizeof got);
  _host_time_ToLocal(&GetParam().stamp, 0, &got);
  const CALTIME& want = GetParam().expected;
  EXPECT_EQ(Fields(got), Fields(want));
  EXPECT_EQ(got.dayOfWeek, want.dayOfWeek);
  EXPECT_EQ(got.reserved, want.reserved);  // microseconds within the millisecond
}

// Fields: year, month, dayOfWeek (0 Sunday), day, hour, minute, second, ms, us.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToLocalKnown,
    ::testing::Values(
        KnownStamp{"UTC0", 1797968701123456, {2026, 12, 2, 22, 19, 45, 1, 123, 456}},
        KnownStamp{"JST-9", 1797968701123456, {2026, 12, 3, 23, 4, 45, 1, 123, 456}},
        KnownStamp{"UTC0", 0, {1970, 1, 4, 1, 0, 0, 0, 0, 0}},
        KnownStamp{"UTC0", -1, {1969, 12, 3, 31, 23, 59, 59, 999, 999}},
        KnownStamp{"UTC0", 1709251199000001, {2024, 2, 4, 29, 23, 59, 59, 0, 1}},
        KnownStamp{"JST-9", 1709251199000001, {2024, 3, 5, 1, 8, 59, 59, 0, 1}},
        // Summer time in force: EDT is UTC-4.
        KnownStamp{"EST5EDT,M3.2.0,M11.1.0", 1797968701123456,
                   {2026, 12, 2, 22, 14, 45, 1, 123, 456}},
        KnownStamp{"EST5EDT,M3.2.0,M11.1.0", 1783000000000000,
                   {2026, 7, 4, 2, 9, 46, 40, 0, 0}}));

class LocalAgreement : public ::testing::TestWithParam<const char*> {};

// NowLocal must pick the same day file as ToLocal of a stamp taken at the
// same moment: its reading lies between the readings of stamps taken just
// before and just after.
TEST_P(LocalAgreement, NowLocalLiesBetweenStampsTakenAroundIt) {
  ScopedTimeZone tz(GetParam());
  STAMP64 before = 0, after = 0;
  CALTIME now{}, at_before{}, at_after{};
  // The three readings must stay in this order. Converting the stamps can wait, since a stamp does
  // not change once it is taken.
  _host_time_Now(&before);
  _host_time_NowLocal(&now, 0);
  _host_time_Now(&after);
  _host_time_ToLocal(&before, 0, &at_before);
  _host_time_ToLocal(&after, 0, &at_after);
  EXPECT_LE(Fields(at_before), Fields(now));
  EXPECT_LE(Fields(now), Fields(at_after));
  // Midnight may pass between the two stamps, so either date is right.
  EXPECT_TRUE(Date(now) == Date(at_before) || Date(now) == Date(at_after));
}

// The zones cover no offset, one ahead of UTC, summer time that spans the turn of the year, and an
// offset behind UTC that is not a whole number of hours.
INSTANTIATE_TEST_SUITE_P(Zones, LocalAgreement,
                         ::testing::Values("UTC0", "JST-9", "NZST-12NZDT,M9.5.0,M4.1.0/3",
                                           "<-1030>10:30"));

TEST(NowText, IsLocalIsoTimeWithMillisecondsInsideSixtyFourBytes) {
  ScopedTimeZone tz("JST-9");
  // Sixteen bytes more than the 64 the text may use; they must keep the 0x7f fill.
  char buffer[80];
  std::memset(buffer, 0x7f, sizeof buffer);
  CALTIME before{}, after{};
  _host_time_NowLocal(&before, 0);
  _host_time_NowText(buffer, 0, 0);
  _host_time_NowLocal(&after, 0);
  for (size_t i = 64; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x7f) << i;
  // Must come before the string is built, which would otherwise read on past the buffer in search
  // of a terminator.
  ASSERT_NE(std::memchr(buffer, '\0', 64), nullptr);
  std::string text(buffer);
  // A 'd' stands for any digit and the other characters for themselves: 23 in all, 24 bytes with
  // the terminator.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd";
  ASSERT_EQ(text.size(), shape.size()) << text;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    } else {
      ASSERT_EQ(text[i], shape[i]) << text;
    }
  }
  auto field = [&](size_t at, size_t len) {
    return static_cast<uint16_t>(std::stoi(text.substr(at, len)));
  };
  auto shown = std::make_tuple(field(0, 4), field(5, 2), field(8, 2), field(11, 2),
                               field(14, 2), field(17, 2), field(20, 3));
  // The clock moves on between the calls, so the text is checked to lie between two readings
  // instead of being equal to one. The parsed fields are in the same order as in Fields.
  EXPECT_LE(Fields(before), shown);
  EXPECT_LE(shown, Fields(after));
}

}  // namespace
