// Exact decimal numbers as the driver stores them: NUMERIC, DECIMAL, MONEY
// and CURRENCY values are kept as decimal text ("-12345.6789"), which SQLite
// leaves alone in a column of TEXT affinity, so that no value ever passes
// through a double on its way in or out.
//
// A Decimal is sign, digits and scale: the value is digits * 10^-scale.
// Parsing accepts what a client or SQLite may hand over: optional sign,
// digits with an optional fraction, an optional exponent ("1.5e3", as SQLite
// writes a REAL as text). Formatting writes plain decimal text with exactly
// the scale asked for, rounding half away from zero.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <string_view>

namespace db_odbc {

struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int scale = 0;       // digits after the decimal point (may be negative)
};

std::optional<Decimal> ParseDecimal(std::string_view text);

// The exact decimal value of the shortest text that reads back as d;
// nullopt for an infinity or NaN.
std::optional<Decimal> DecimalOfDouble(double d);

// Plain text with exactly `scale` fraction digits (scale >= 0), rounded half
// away from zero.
std::string FormatDecimal(const Decimal& value, int scale);

// The shortest plain text of the value (no exponent, no trailing zeros in
// the fraction).
std::string CanonicalDecimal(const Decimal& value);

// <0, 0, >0 as a compares to b numerically.
int CompareDecimals(const Decimal& a, const Decimal& b);

// SQL_NUMERIC_STRUCT <-> Decimal. ToNumericStruct rounds to the scale and
// fails when the value does not fit 128 bits or the precision.
Decimal FromNumericStruct(const SQL_NUMERIC_STRUCT& n);
bool ToNumericStruct(const Decimal& value, int precision, int scale, SQL_NUMERIC_STRUCT* out);

}  // namespace db_odbc
