// The driver's exact value texts on their own: decimals (parse, format at a
// scale, order, SQL_NUMERIC_STRUCT) and dates (ISO text and the Access
// literal forms), table-driven over the edge cases that can break.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datetime_text.h"
#include "decimal_text.h"

namespace {

using db_odbc::Decimal;

// Parsing keeps every digit and the scale is applied only when formatting, so 12345.6789 comes
// back whole at scale 4 and as 12345.68 at scale 2.
TEST(DecimalTextTest, ParsesAndFormatsExactlyAtAScale) {
  struct Case {
    const char* text;
    int scale;
    const char* formatted;  // nullptr: not a number
  };
  // The long rows rule out a detour through double, which holds about 17 significant digits:
  // 922337203685477.5807 has 19 and the 28+10 digit row has 38. Exponents move the point, so 1.5e3
  // gives 1500 and 1.5E-3 gives 0.0015.
  const Case cases[] = {
      {"12345.6789", 4, "12345.6789"},
      {"12345.6789", 2, "12345.68"},
      {"-0.005", 2, "-0.01"},  // half away from zero
      {"0.004", 2, "0.00"},
      {"-0.004", 2, "0.00"},  // no negative zero
      {"+7", 3, "7.000"},
      {" 0012.50 ", 1, "12.5"},
      {"1.5e3", 0, "1500"},
      {"1.5E-3", 4, "0.0015"},
      {"9.995", 2, "10.00"},  // carry into a new digit
      {"922337203685477.5807", 4, "922337203685477.5807"},
      {"1234567890123456789012345678.0123456789", 10, "1234567890123456789012345678.0123456789"},
      {".5", 1, "0.5"},
      {"5.", 0, "5"},
      {"", 0, nullptr},
      {"-", 0, nullptr},
      {"1e", 0, nullptr},
      {"12a", 0, nullptr},
      {"1.2.3", 0, nullptr},
      {"0x10", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<Decimal> d = db_odbc::ParseDecimal(c.text);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(d.has_value()) << c.text;
      continue;
    }
    // ASSERT leaves the test here, because the next line dereferences the optional; EXPECT would
    // carry on with an empty one.
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(db_odbc::FormatDecimal(*d, c.scale), c.formatted) << c.text;
  }
  // The canonical text takes no scale: leading zeros and trailing fraction zeros go, the sign
  // stays.
  EXPECT_EQ(db_odbc::CanonicalDecimal(*db_odbc::ParseDecimal("-000120.4500")), "-120.45");
  // The double nearest 0.1 is slightly above it, so the expected text is the short decimal and not
  // the full binary expansion.
  EXPECT_EQ(db_odbc::CanonicalDecimal(*db_odbc::DecimalOfDouble(0.1)), "0.1");
  EXPECT_FALSE(db_odbc::DecimalOfDouble(1.0 / 0.0).has_value());
}

TEST(DecimalTextTest, OrdersByValue) {
  // Text order would fail here: "10" sorts before "9.5" as a string, and "1e3" is above "100" only
  // once its exponent is applied.
  const char* ascending[] = {"-100", "-9.5", "-0.01", "0", "0.0001", "9.5", "10", "10.25", "100", "1e3"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    Decimal a = *db_odbc::ParseDecimal(ascending[i]), b = *db_odbc::ParseDecimal(ascending[i + 1]);
    EXPECT_LT(db_odbc::CompareDecimals(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(db_odbc::CompareDecimals(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Equal values may carry different scales, and a minus sign on zero does not count.
  EXPECT_EQ(db_odbc::CompareDecimals(*db_odbc::ParseDecimal("9.50"), *db_odbc::ParseDecimal("9.5")), 0);
  EXPECT_EQ(db_odbc::CompareDecimals(*db_odbc::ParseDecimal("-0"), *db_odbc::ParseDecimal("0.000")), 0);
}

TEST(DecimalTextTest, NumericStructuresHoldThirtyEightDigits) {
  const char* values[] = {"12345.6789", "-0.0001", "0", "99999999999999999999999999999999999999",
                          "-1234567890123456789012345678.0123456789"};
  for (const char* text : values) {
    Decimal d = *db_odbc::ParseDecimal(text);
    // A negative scale becomes 0, so the structure and both formatted texts use the same number of
    // fraction digits.
    const int scale = d.scale > 0 ? d.scale : 0;
    SQL_NUMERIC_STRUCT n{};
    ASSERT_TRUE(db_odbc::ToNumericStruct(d, 38, scale, &n)) << text;
    EXPECT_EQ(db_odbc::FormatDecimal(db_odbc::FromNumericStruct(n), scale),
              db_odbc::FormatDecimal(d, scale))
        << text;
  }
  SQL_NUMERIC_STRUCT n{};
  // 39 digits do not fit 38, nor does a value over 128 bits.
  EXPECT_FALSE(db_odbc::ToNumericStruct(*db_odbc::ParseDecimal("123456789012345678901234567890123456789"), 38, 0, &n));
  // The 16 value bytes end at 2^128 - 1, about 3.4e38, well below 1e40.
  EXPECT_FALSE(db_odbc::ToNumericStruct(*db_odbc::ParseDecimal("1e40"), 0, 0, &n));
  // Rounded to the scale asked for.
  ASSERT_TRUE(db_odbc::ToNumericStruct(*db_odbc::ParseDecimal("2.675"), 10, 2, &n));
  // As a double, 2.675 lies just below the half and would round to 2.67; the exact decimal digits
  // give 2.68.
  EXPECT_EQ(db_odbc::FormatDecimal(db_odbc::FromNumericStruct(n), 2), "2.68");
}

TEST(DateTimeTextTest, ReadsIsoTextAndAccessLiterals) {
  struct Case {
    const char* text;
    bool access;             // an Access #...# literal's inside, else stored ISO text
    const char* normalized;  // nullptr: refused
  };
  // The same text can differ by parser: "2024-01-15 03:04" is refused as ISO but gains zero
  // seconds as an Access literal. Slashed dates put the month first, so 13/1/2024 has no valid
  // month. With AM or PM, 12 AM becomes hour 0, 12 PM stays 12 and 3 PM becomes 15.
  const Case cases[] = {
      {"2024-01-15 03:04:05", false, "2024-01-15 03:04:05"},
      {"2024-01-15T03:04:05.123456789", false, "2024-01-15 03:04:05.123456789"},
      {"2024-01-15 03:04:05.5000", false, "2024-01-15 03:04:05.5"},
      {"2024-01-15", false, "2024-01-15"},
      {"03:04:05", false, "03:04:05"},
      {"2024-02-29", false, "2024-02-29"},
      {"2023-02-29", false, nullptr},
      {"2024-13-01", false, nullptr},
      {"2024-01-15 24:00:00", false, nullptr},
      {"2024-01-15 03:04", false, nullptr},
      {"15.01.2024", false, nullptr},
      {"1/15/2024", true, "2024-01-15"},
      {"1/15/2024 3:04:05 PM", true, "2024-01-15 15:04:05"},
      {"12/31/1999 12:00 AM", true, "1999-12-31 00:00:00"},
      {"12:30 PM", true, "12:30:00"},
      {"2024-01-15 03:04", true, "2024-01-15 03:04:00"},
      {"13/1/2024", true, nullptr},
      {"1/15/24", true, nullptr},
      {"2024-01-15 13:00 PM", true, nullptr},
      {"", true, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<db_odbc::DateTimeParts> p =
        c.access ? db_odbc::ParseAccessDateLiteral(c.text) : db_odbc::ParseIsoDateTime(c.text);
    if (c.normalized == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.text;
    // Only the parts that were read are written: a bare date gets no midnight, and a bare time
    // gets no date.
    EXPECT_EQ(db_odbc::FormatDateTime(*p), c.normalized) << c.text;
  }
}

}  // namespace
