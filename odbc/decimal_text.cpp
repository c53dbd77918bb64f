/*
 * Does exact decimal arithmetic on strings of digits, lining values up by appending or cutting
 * digits instead of computing in floating point. Text, doubles and SQL_NUMERIC_STRUCT values are
 * turned into a Decimal first; for output, Rounded and then Widened bring it to the wanted scale.
 * The code relies on digits having no leading zeros and on zero being an empty string, because
 * signs, lengths and comparisons are judged from that.
 */
#include "decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace db_odbc {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void StripLeadingZeros(std::string& digits) {
  size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  digits.erase(0, i);
}

// Rounds value to `scale` fraction digits (half away from zero).
Decimal Rounded(const Decimal& value, int scale) {
  Decimal r = value;
  if (r.scale <= scale) return r;
  const int drop = r.scale - scale;
  // More places are dropped than there are digits, so the value rounds to zero: 0.004 at scale 1
  // has drop 2 and one digit. When the two are equal, keep is 0 and the first digit still decides,
  // so 0.5 at scale 0 gives 1.
  if (static_cast<size_t>(drop) > r.digits.size()) {
    r.digits.clear();
    r.scale = scale;
    return r;
  }
  const size_t keep = r.digits.size() - static_cast<size_t>(drop);
  const bool up = r.digits[keep] >= '5';
  r.digits.resize(keep);
  r.scale = scale;
  if (up) {
    // Add one to the last kept digit, carrying.
    size_t i = r.digits.size();
    // Nines become zeros and pass the carry left: 99.95 at scale 1 keeps "999", which turns to
    // "000" and gains a leading 1, giving 100.0.
    for (;;) {
      if (i == 0) {
        r.digits.insert(r.digits.begin(), '1');
        break;
      }
      --i;
      if (r.digits[i] == '9') {
        r.digits[i] = '0';
      } else {
        ++r.digits[i];
        break;
      }
    }
  }
  StripLeadingZeros(r.digits);
  return r;
}

// Value with exactly `scale` digits after the point (scale >= value.scale).
std::string Widened(const Decimal& value, int scale) {
  std::string d = value.digits;
  // A negative difference would become a huge count in the cast, so callers first round the value
  // or take the larger of two scales.
  d.append(static_cast<size_t>(scale - value.scale), '0');
  return d;
}

}  // namespace

std::optional<Decimal> ParseDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  Decimal d;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  bool any = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    d.digits.push_back(s[i]);
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && IsDigit(s[i]); ++i) {
      d.digits.push_back(s[i]);
      ++d.scale;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    int exponent = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before each multiplication, so exponent cannot pass 1000009 and never overflows.
      if (exponent > 100000) return std::nullopt;
      exponent = exponent * 10 + (s[i] - '0');
    }
    // "1.5e3" has digits 15 and scale 1; the exponent makes the scale -2, meaning 15 * 100.
    d.scale += minus ? exponent : -exponent;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return std::nullopt;
  // Bounds the zeros that Widened may have to append. Finite doubles fit: the smallest, 5e-324,
  // has scale 324.
  if (d.scale < -400 || d.scale > 400) return std::nullopt;
  StripLeadingZeros(d.digits);
  // Trailing fraction zeros carry no value.
  while (d.scale > 0 && !d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    --d.scale;
  }
  // Gives zero a single form, so that "-0.00" equals "0" and carries no sign.
  if (d.digits.empty()) {
    d.negative = false;
    d.scale = 0;
  }
  return d;
}

std::optional<Decimal> DecimalOfDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  if (r.ec != std::errc()) return std::nullopt;
  // The shortest text may have an exponent, as in "1e+22", which ParseDecimal reads.
  return ParseDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::string FormatDecimal(const Decimal& value, int scale) {
  if (scale < 0) scale = 0;
  Decimal r = Rounded(value, scale);
  std::string d = Widened(r, scale);
  // Makes sure a digit stands before the point: 0.05 at scale 2 has d = "5", padded to "005" and
  // split into "0" and "05".
  if (d.size() <= static_cast<size_t>(scale)) d.insert(0, static_cast<size_t>(scale) + 1 - d.size(), '0');
  std::string out;
  // A value that rounds to zero loses its sign: -0.004 at scale 2 prints as "0.00".
  if (r.negative && !r.digits.empty()) out.push_back('-');
  out.append(d, 0, d.size() - static_cast<size_t>(scale));
  if (scale > 0) {
    out.push_back('.');
    out.append(d, d.size() - static_cast<size_t>(scale), std::string::npos);
  }
  return out;
}

// A negative scale is written out as zeros: digits 15 with scale -2 give "1500".
std::string CanonicalDecimal(const Decimal& value) { return FormatDecimal(value, value.scale > 0 ? value.scale : 0); }

int CompareDecimals(const Decimal& a, const Decimal& b) {
  const bool a_zero = a.digits.empty(), b_zero = b.digits.empty();
  const int a_sign = a_zero ? 0 : (a.negative ? -1 : 1);
  const int b_sign = b_zero ? 0 : (b.negative ? -1 : 1);
  if (a_sign != b_sign) return a_sign < b_sign ? -1 : 1;
  if (a_sign == 0) return 0;
  // At a common scale, without leading zeros, the longer string is the larger number, and equal
  // lengths compare as text: 1.5 and 1.25 become "150" and "125".
  const int scale = std::max(a.scale, b.scale);
  std::string x = Widened(a, scale), y = Widened(b, scale);
  int magnitude = 0;
  if (x.size() != y.size()) {
    magnitude = x.size() < y.size() ? -1 : 1;
  } else {
    int c = x.compare(y);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return a_sign < 0 ? -magnitude : magnitude;
}

Decimal FromNumericStruct(const SQL_NUMERIC_STRUCT& n) {
  // The mantissa is a 128-bit little-endian integer; divide it by ten
  // repeatedly to get its decimal digits.
  unsigned char bytes[SQL_MAX_NUMERIC_LEN];
  std::memcpy(bytes, n.val, sizeof bytes);
  std::string reversed;
  for (;;) {
    bool zero = true;
    unsigned remainder = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
      // Long division from the top byte down. cur is at most 9 * 256 + 255 = 2559, so the quotient
      // fits a byte. For 1234 the first pass leaves 123 and yields 4, the last digit, hence the
      // reversal below.
      unsigned cur = (remainder << 8) | bytes[i];
      bytes[i] = static_cast<unsigned char>(cur / 10);
      remainder = cur % 10;
      if (bytes[i] != 0) zero = false;
    }
    reversed.push_back(static_cast<char>('0' + remainder));
    if (zero) break;
  }
  Decimal d;
  d.digits.assign(reversed.rbegin(), reversed.rend());
  d.scale = n.scale;
  d.negative = n.sign == 0;
  StripLeadingZeros(d.digits);
  if (d.digits.empty()) d.negative = false;
  return d;
}

bool ToNumericStruct(const Decimal& value, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
  Decimal r = Rounded(value, scale);
  std::string d = Widened(r, scale);
  // A zero widened to "00" must not count as two digits against the precision.
  StripLeadingZeros(d);
  if (precision > 0 && static_cast<int>(d.size()) > precision) return false;
  unsigned char bytes[SQL_MAX_NUMERIC_LEN] = {};
  for (char c : d) {
    // bytes = bytes * 10 + digit
    unsigned carry = static_cast<unsigned>(c - '0');
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
      unsigned cur = bytes[i] * 10u + carry;
      bytes[i] = static_cast<unsigned char>(cur & 0xFF);
      carry = cur >> 8;
    }
    // A carry out of the last byte means the value needs more than 128 bits. As with the precision
    // test, *out is not written on failure.
    if (carry != 0) return false;
  }
  out->precision = static_cast<SQLCHAR>(precision > 0 ? precision : 38);
  out->scale = static_cast<SQLSCHAR>(scale);
  out->sign = (r.negative && !r.digits.empty()) ? 0 : 1;
  std::memcpy(out->val, bytes, sizeof bytes);
  return true;
}

}  // namespace db_odbc
