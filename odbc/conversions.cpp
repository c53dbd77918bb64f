/*
 * Moves values between SQLite and ODBC buffers in both directions. For columns, ReadColumn settles
 * NULL and the default type, then sends character and binary targets through ReadText to
 * DeliverPiece, and numeric ones through ColumnAsDouble or ReadInteger, which convert and check
 * before they store. For parameters, BindParameterValue turns the buffer and its indicator into
 * one SQLite binding. GetDataState is what survives between calls: its offset resumes a long value
 * and its done flag ends it. Nothing here resets it, so the caller has to start each new value
 * with a fresh one.
 */
#include "conversions.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "text_util.h"

namespace db_odbc {

namespace {

bool ContainsIgnoreCase(const char* text, const char* word) {
  if (text == nullptr) return false;
  size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p) {
    // strncasecmp stops at the end of text, so comparing n characters near the end does not read
    // past it.
    if (strncasecmp(p, word, n) == 0) return true;
  }
  return false;
}

// Stands in for SQL_C_DEFAULT on both paths: for a column it gets the type ColumnSqlType found,
// for a parameter the SQL type given at binding. Types not listed travel as characters.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_DOUBLE:
    case SQL_FLOAT: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    default: return SQL_C_CHAR;
  }
}

// The value of a column as a 64-bit integer, if it reads as one. Text is
// read as a decimal number (surrounding spaces allowed); unsigned text above
// INT64_MAX keeps its bits. *fraction is set when a fractional part is cut.
bool ColumnAsInt64(sqlite3_stmt* stmt, int column, int64_t* out, bool* fraction) {
  *fraction = false;
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      *out = sqlite3_column_int64(stmt, column);
      return true;
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      // Written as a negated range so that NaN fails too. The upper bound is 2^64, not 2^63, to
      // let in values that only fit unsigned.
      if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0)) return false;
      // Cuts toward zero: -2.7 gives -2 with fraction set. From 2^63 up the result must pass
      // through uint64_t, since casting such a double straight to int64_t is undefined.
      double t = std::trunc(d);
      *fraction = t != d;
      *out = t < 9223372036854775808.0 ? static_cast<int64_t>(t) : static_cast<int64_t>(static_cast<uint64_t>(t));
      return true;
    }
    case SQLITE_TEXT: {
      const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      if (s == nullptr) return false;
      while (*s == ' ') ++s;
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so an old value would
      // look like a failure.
      errno = 0;
      long long v = std::strtoll(s, &end, 10);
      bool ok = end != s && errno == 0;
      // Too big for signed: a second try as unsigned turns "18446744073709551615" into the bits of
      // -1. A minus sign is kept out because strtoull accepts one and negates the result.
      if (!ok && errno == ERANGE && *s != '-') {
        errno = 0;
        unsigned long long u = std::strtoull(s, &end, 10);
        ok = end != s && errno == 0;
        v = static_cast<long long>(u);
      }
      // Digits followed by anything but spaces are not final yet: "12.5" stops at the point here
      // and is read again by strtod below, giving 12 with fraction set.
      if (ok) {
        while (*end == ' ') ++end;
        if (*end == '\0') {
          *out = v;
          return true;
        }
      }
      errno = 0;
      double d = std::strtod(s, &end);
      if (end == s || errno != 0) return false;
      while (*end == ' ') ++end;
      if (*end != '\0' || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      double t = std::trunc(d);
      *fraction = t != d;
      *out = static_cast<int64_t>(t);
      return true;
    }
    // Blobs are not read as numbers, even when their bytes are digits.
    default:
      return false;
  }
}

// Integers and reals come straight from SQLite; text must be a number from end to end, apart from
// spaces around it (strtod skips the leading ones itself). Empty text and numbers too large for a
// double give false. Integers beyond 2^53 may be rounded.
bool ColumnAsDouble(sqlite3_stmt* stmt, int column, double* out) {
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    *out = sqlite3_column_double(stmt, column);
    return true;
  }
  if (type != SQLITE_TEXT) return false;
  const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (s == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtod(s, &end);
  if (end == s || errno != 0) return false;
  while (*end == ' ') ++end;
  return *end == '\0';
}

// Copies bytes instead of assigning through a cast pointer, as the application's buffer need not
// be aligned for T. The type of the argument decides how many bytes are written, so callers cast
// to the exact width.
template <typename T>
void Store(SQLPOINTER target, T value) {
  std::memcpy(target, &value, sizeof value);
}

SQLRETURN ReadInteger(sqlite3_stmt* stmt, int column, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN* indicator,
                      Diagnostics& diag) {
  int64_t v = 0;
  bool fraction = false;
  if (!ColumnAsInt64(stmt, column, &v, &fraction)) {
    return diag.Error("22018", "Invalid character value for cast specification");
  }
  // Narrow targets keep the low bits of any value that fits the signed or
  // unsigned range of the target's width; anything else is out of range.
  auto fits = [&](int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
  SQLLEN size = 0;
  switch (c_type) {
    // No range check: signed and unsigned share the same 64 bits, so -1 read as SQL_C_UBIGINT
    // arrives as 18446744073709551615.
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
      Store(target, v);
      size = 8;
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      // One range serves signed and unsigned targets: -1 and 4294967295 both store 0xFFFFFFFF,
      // while 4294967296 is refused.
      if (!fits(INT32_MIN, UINT32_MAX)) return diag.Error("22003", "Numeric value out of range");
      Store(target, static_cast<uint32_t>(v));
      size = 4;
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      if (!fits(INT16_MIN, UINT16_MAX)) return diag.Error("22003", "Numeric value out of range");
      Store(target, static_cast<uint16_t>(v));
      size = 2;
      break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      if (!fits(INT8_MIN, UINT8_MAX)) return diag.Error("22003", "Numeric value out of range");
      Store(target, static_cast<uint8_t>(v));
      size = 1;
      break;
    case SQL_C_BIT:
      // Checked after the fraction was cut, so 0.5 is stored as 0 with the truncation warning, and
      // 2 is an error.
      if (!fits(0, 1)) return diag.Error("22003", "Numeric value out of range");
      Store(target, static_cast<unsigned char>(v));
      size = 1;
      break;
    default:
      // ReadColumn lets through only types that have a case above; this catches one added to
      // IsSupportedCType but not here.
      return diag.Error("HY003", "Invalid application buffer type");
  }
  if (indicator) *indicator = size;
  return fraction ? diag.Warning("01S07", "Fractional truncation") : SQL_SUCCESS;
}

// Delivers the part of data[0..total) not yet delivered into target, as far
// as it fits (less one unit for the terminating zero when terminate); the
// indicator gets the length still to come, in bytes.
template <typename Unit>
SQLRETURN DeliverPiece(const Unit* data, size_t total, bool terminate, SQLPOINTER target, SQLLEN buffer_length,
                       SQLLEN* indicator, GetDataState* state, Diagnostics& diag) {
  // Counted in units, not bytes. Without a state each call starts at the beginning.
  size_t offset = state ? static_cast<size_t>(state->offset) : 0;
  size_t from = offset < total ? offset : total;
  size_t remaining = total - from;
  // Set before copying, so it includes the piece delivered now: ten characters read through a
  // 5-byte buffer report 10, 6 and 2 while 4, 4 and 2 are copied.
  if (indicator) *indicator = static_cast<SQLLEN>(remaining * sizeof(Unit));
  size_t capacity = buffer_length > 0 ? static_cast<size_t>(buffer_length) / sizeof(Unit) : 0;
  size_t n = 0;
  if (target && capacity > 0) {
    // When remaining equals capacity, binary data fits whole, but text gives up its last unit to
    // the terminator and needs another call.
    n = remaining < capacity ? remaining : capacity - (terminate ? 1 : 0);
    Unit* out = static_cast<Unit*>(target);
    // data may be null when there is nothing to copy, and memcpy must not get a null pointer even
    // for zero bytes.
    if (n > 0) std::memcpy(out, data + from, n * sizeof(Unit));
    if (terminate) out[n] = 0;
  }
  if (state) state->offset = static_cast<SQLLEN>(from + n);
  // Also the way to ask for a length: with no room nothing is copied, the offset stays put, and
  // the indicator holds the full size for the next call.
  if (n < remaining) return diag.TextResult(false);
  if (state) state->done = true;
  return SQL_SUCCESS;
}

// Character, wide character and binary targets, with partial retrieval.
SQLRETURN ReadText(sqlite3_stmt* stmt, int column, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                   SQLLEN* indicator, GetDataState* state, Diagnostics& diag) {
  if (c_type == SQL_C_WCHAR) {
    static_assert(sizeof(char16_t) == sizeof(SQLWCHAR));
    // The text is fetched before its byte count, because sqlite3_column_bytes then measures the
    // UTF-8 form just produced. The whole value is converted again on every partial call; the
    // state's offset counts UTF-16 units of that result.
    const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    std::u16string wide = Utf8ToUtf16(s ? std::string_view(s, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                                        : std::string_view());
    return DeliverPiece(wide.data(), wide.size(), true, target, buffer_length, indicator, state, diag);
  }
  bool binary = c_type == SQL_C_BINARY;
  const char* data = binary ? static_cast<const char*>(sqlite3_column_blob(stmt, column))
                            : reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // SQLite returns null for a zero-length blob, which becomes an empty value here; NULL was
  // already handled in ReadColumn.
  size_t total = data ? static_cast<size_t>(sqlite3_column_bytes(stmt, column)) : 0;
  return DeliverPiece(data, total, !binary, target, buffer_length, indicator, state, diag);
}

}  // namespace

// SQL_C_DEFAULT counts as supported because it is resolved before the conversion is chosen.
bool IsSupportedCType(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_DEFAULT:
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT:
      return true;
    default:
      return false;
  }
}

SQLSMALLINT ColumnSqlType(sqlite3_stmt* stmt, int column, bool row_available) {
  // Null for an expression such as count(*), which has no declared type.
  const char* decl = sqlite3_column_decltype(stmt, column);
  if (decl != nullptr) {
    // SQLite's own affinity rules, in its order.
    if (ContainsIgnoreCase(decl, "INT")) return SQL_BIGINT;
    // Order matters: "INT" was tested first, so "FLOATING POINT" becomes SQL_BIGINT through its
    // "POINT".
    if (ContainsIgnoreCase(decl, "CHAR") || ContainsIgnoreCase(decl, "CLOB") || ContainsIgnoreCase(decl, "TEXT"))
      return SQL_VARCHAR;
    if (ContainsIgnoreCase(decl, "BLOB")) return SQL_VARBINARY;
    if (ContainsIgnoreCase(decl, "REAL") || ContainsIgnoreCase(decl, "FLOA") || ContainsIgnoreCase(decl, "DOUB"))
      return SQL_DOUBLE;
    // Other declarations, such as DECIMAL or DATE, are described as text without looking at the
    // row, so the type stays the same from row to row.
    return SQL_VARCHAR;
  }
  // sqlite3_column_type needs a current row; before the first one an expression is reported as
  // SQL_VARCHAR.
  if (row_available) {
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_INTEGER: return SQL_BIGINT;
      case SQLITE_FLOAT: return SQL_DOUBLE;
      case SQLITE_BLOB: return SQL_VARBINARY;
      default: break;
    }
  }
  return SQL_VARCHAR;
}

SQLRETURN ReadColumn(sqlite3_stmt* stmt, int column, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                     SQLLEN* indicator, GetDataState* state, Diagnostics& diag) {
  if (state && state->done) return SQL_NO_DATA;
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    // The state is left untouched, so the application can repeat the call with an indicator.
    if (indicator == nullptr) return diag.Error("22002", "Indicator variable required but not supplied");
    *indicator = SQL_NULL_DATA;
    if (state) state->done = true;
    return SQL_SUCCESS;
  }
  // The declared type wins over the stored one: 'abc' in an INTEGER column is read as a 64-bit
  // integer and fails with 22018.
  if (c_type == SQL_C_DEFAULT) c_type = DefaultCType(ColumnSqlType(stmt, column, true));
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
      return ReadText(stmt, column, c_type, target, buffer_length, indicator, state, diag);
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      double d = 0;
      if (!ColumnAsDouble(stmt, column, &d)) return diag.Error("22018", "Invalid character value for cast specification");
      if (target == nullptr) return diag.Error("HY009", "Invalid use of null pointer");
      if (c_type == SQL_C_DOUBLE) {
        Store(target, d);
        if (indicator) *indicator = sizeof(double);
      } else {
        Store(target, static_cast<float>(d));
        if (indicator) *indicator = sizeof(float);
      }
      if (state) state->done = true;
      return SQL_SUCCESS;
    }
    default: {
      if (!IsSupportedCType(c_type)) return diag.Error("07006", "Restricted data type attribute violation");
      // Numeric targets need a buffer; ReadText instead accepts null, to report a length.
      if (target == nullptr) return diag.Error("HY009", "Invalid use of null pointer");
      SQLRETURN rc = ReadInteger(stmt, column, c_type, target, indicator, diag);
      // Includes the 01S07 warning, whose value was stored. After an error the column can still be
      // read as another C type.
      if (state && SQL_SUCCEEDED(rc)) state->done = true;
      return rc;
    }
  }
}

SQLRETURN BindParameterValue(sqlite3_stmt* stmt, int index, const ParameterBinding& p, Diagnostics& diag) {
  // No indicator means a terminated string, as SQL_NTS does.
  SQLLEN ind = p.indicator ? *p.indicator : SQL_NTS;
  if (ind == SQL_NULL_DATA || p.value == nullptr) {
    sqlite3_bind_null(stmt, index);
    return SQL_SUCCESS;
  }
  if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    return diag.Error("HYC00", "Optional feature not implemented (data at execution)");
  }
  SQLSMALLINT c_type = p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
  int rc = SQLITE_OK;
  // The argument only carries the type to read; memcpy copes with an unaligned application buffer.
  auto get = [&](auto zero) {
    decltype(zero) v;
    std::memcpy(&v, p.value, sizeof v);
    return v;
  };
  switch (c_type) {
    case SQL_C_CHAR: {
      const char* s = static_cast<const char*>(p.value);
      size_t n = ind == SQL_NTS ? std::strlen(s) : static_cast<size_t>(ind < 0 ? 0 : ind);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the application may reuse its buffer;
      // in the wide case below the source is a local string that dies at the end of the block.
      rc = sqlite3_bind_text64(stmt, index, s, n, SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case SQL_C_WCHAR: {
      const SQLWCHAR* w = static_cast<const SQLWCHAR*>(p.value);
      size_t units = 0;
      if (ind == SQL_NTS) {
        while (w[units] != 0) ++units;
      } else {
        // The indicator is in bytes: 6 means three UTF-16 units.
        units = static_cast<size_t>(ind < 0 ? 0 : ind) / sizeof(SQLWCHAR);
      }
      std::string utf8 = Utf16ToUtf8(w, units);
      rc = sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case SQL_C_BINARY:
      rc = sqlite3_bind_blob64(stmt, index, p.value, static_cast<sqlite3_uint64>(ind < 0 ? 0 : ind),
                               SQLITE_TRANSIENT);
      break;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
      // A SQL_C_UBIGINT of 18446744073709551615 is stored as -1 and reads back unchanged as
      // unsigned.
      rc = sqlite3_bind_int64(stmt, index, get(int64_t{}));
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      rc = sqlite3_bind_int64(stmt, index, get(int32_t{}));
      break;
    case SQL_C_ULONG:
      // Widened as unsigned, so 4294967295 stays positive; read through int32_t it would be stored
      // as -1.
      rc = sqlite3_bind_int64(stmt, index, get(uint32_t{}));
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      rc = sqlite3_bind_int64(stmt, index, get(int16_t{}));
      break;
    case SQL_C_USHORT:
      rc = sqlite3_bind_int64(stmt, index, get(uint16_t{}));
      break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      rc = sqlite3_bind_int64(stmt, index, get(int8_t{}));
      break;
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
      rc = sqlite3_bind_int64(stmt, index, get(uint8_t{}));
      break;
    case SQL_C_DOUBLE:
      rc = sqlite3_bind_double(stmt, index, get(double{}));
      break;
    case SQL_C_FLOAT:
      rc = sqlite3_bind_double(stmt, index, get(float{}));
      break;
    default:
      return diag.Error("HYC00", "Optional feature not implemented (parameter C type)");
  }
  if (rc != SQLITE_OK) return diag.Error("HY000", sqlite3_errstr(rc), rc);
  return SQL_SUCCESS;
}

}  // namespace db_odbc
