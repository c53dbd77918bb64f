/*
 * Converts values between SQLite's storage classes and the C buffers of an ODBC client, in both
 * directions. ReadColumn takes a result column, settles NULL and the default C type, and hands on
 * to a reader for text, integers, dates or exact numerics; BindParameterValue goes the other way
 * and binds one client value to a statement parameter. Decimals and dates are bound as text in one
 * fixed form when the SQL type asks for it, and are parsed back from text on reading. The state
 * that outlasts a call is the caller's GetDataState, which lets long values be fetched in pieces,
 * and the buffers SQLite is told to use in place.
 */
#include "conversions.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "datetime_text.h"
#include "decimal_text.h"
#include "text_util.h"

namespace db_odbc {

namespace {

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
      // The upper bound is 2^64 rather than 2^63, so that unsigned values fit too; those from 2^63
      // up are cast through uint64_t below and keep their bits. Written as a negated test, it also
      // turns away NaN, and a cast of a double outside the range would be undefined.
      if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0)) return false;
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
      // strtoll sets errno on overflow but does not clear it on success, so it must be zero
      // beforehand or an old error would look like a new one.
      errno = 0;
      long long v = std::strtoll(s, &end, 10);
      bool ok = end != s && errno == 0;
      // Too large for a signed read: try unsigned. "18446744073709551615" overflows strtoll, is
      // read by strtoull and ends up as -1, the same 64 bits. A minus sign is kept out because
      // strtoull accepts one and would wrap the value around.
      if (!ok && errno == ERANGE && *s != '-') {
        errno = 0;
        unsigned long long u = std::strtoull(s, &end, 10);
        ok = end != s && errno == 0;
        v = static_cast<long long>(u);
      }
      if (ok) {
        while (*end == ' ') ++end;
        // Digits followed by something else are not taken as an integer. For "12.5" strtoll stops
        // at the point, so the text is read again from s as a double, giving 12 with *fraction
        // set; "1e3" gives 1000 with no fraction.
        if (*end == '\0') {
          *out = v;
          return true;
        }
      }
      errno = 0;
      double d = std::strtod(s, &end);
      // Empty text, or text of spaces alone, ends here: strtod consumes nothing and leaves end at
      // s.
      if (end == s || errno != 0) return false;
      while (*end == ' ') ++end;
      if (*end != '\0' || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      double t = std::trunc(d);
      *fraction = t != d;
      *out = static_cast<int64_t>(t);
      return true;
    }
    default:
      return false;
  }
}

// Reads a number or numeric text as a double. A blob is refused, and so is text with anything but
// spaces after the number: "1.5 " is read, "1.5x" is not. *out may already be written when the
// result is false.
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

// The view points into memory that SQLite owns, valid until the statement is stepped, reset or
// finalized or the column is converted to another form. The text call comes first because it may
// convert the value, and sqlite3_column_bytes then gives the length of that converted text. Zero
// bytes inside the text are kept.
std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
  const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return s ? std::string_view(s, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string_view();
}

// The exact decimal value of a column: text as written, an integer exactly,
// a double by its shortest text that reads back as the same double.
std::optional<Decimal> ColumnAsDecimal(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(stmt, column)));
      // Going through text lets integers share the parser, with no detour through double, which
      // cannot hold every integer above 2^53.
      return ParseDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case SQLITE_FLOAT:
      return DecimalOfDouble(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
      return ParseDecimal(ColumnText(stmt, column));
    default:
      return std::nullopt;
  }
}

// Copies bytes instead of assigning through a cast pointer, since a client's buffer need not be
// aligned for T. It writes exactly sizeof(T) bytes, so callers cast to the width of the C type
// first.
template <typename T>
void Store(SQLPOINTER target, T value) {
  std::memcpy(target, &value, sizeof value);
}

// Fetches the column as 64 bits, then narrows it to the C type. Failed conversions and range
// errors return before target and indicator are written; a cut fraction still delivers the value,
// so 12.7 arrives as 12 with warning 01S07.
SQLRETURN ReadInteger(sqlite3_stmt* stmt, int column, const DeclaredType& type, SQLSMALLINT c_type, SQLPOINTER target,
                      SQLLEN* indicator, Diagnostics& diag) {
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
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
      Store(target, v);
      size = 8;
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      // One range serves the signed and unsigned types of a width, as both receive the same bits.
      // With one byte, 200 passes and is stored as 0xC8, which a signed reader sees as -56, while
      // 300 and -129 are refused.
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
      // A Yes/No column is Yes for any value but 0 (Access writes Yes as -1).
      if (type.kind == ValueKind::kBit) {
        // The fraction counts as well, because 0.5 has already been cut to 0 and would otherwise
        // read as No. Clearing it afterwards avoids a truncation warning for a value that is now
        // exactly 1. In columns of another kind, 2 is refused below.
        v = v != 0 || fraction ? 1 : 0;
        fraction = false;
      }
      if (!fits(0, 1)) return diag.Error("22003", "Numeric value out of range");
      Store(target, static_cast<unsigned char>(v));
      size = 1;
      break;
    default:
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
  // The offset counts units of the target type, not bytes, and is capped at total so that the
  // subtraction for remaining cannot wrap. Without a state, delivery starts from the beginning.
  size_t offset = state ? static_cast<size_t>(state->offset) : 0;
  size_t from = offset < total ? offset : total;
  size_t remaining = total - from;
  if (indicator) *indicator = static_cast<SQLLEN>(remaining * sizeof(Unit));
  size_t capacity = buffer_length > 0 ? static_cast<size_t>(buffer_length) / sizeof(Unit) : 0;
  size_t n = 0;
  if (target && capacity > 0) {
    // The strict comparison reserves room for the terminating zero. Ten characters into a 5-byte
    // buffer arrive as 4, 4 and 2, with the indicator at 10, 6 and 2. Without a terminator, a rest
    // that exactly equals the capacity is copied whole.
    n = remaining < capacity ? remaining : capacity - (terminate ? 1 : 0);
    Unit* out = static_cast<Unit*>(target);
    if (n > 0) std::memcpy(out, data + from, n * sizeof(Unit));
    if (terminate) out[n] = 0;
  }
  if (state) state->offset = static_cast<SQLLEN>(from + n);
  // A null target or a buffer with no capacity copies nothing and leaves the offset where it was,
  // so a client can ask for the length first and fetch afterwards. An empty value has nothing
  // remaining and finishes at once.
  if (n < remaining) return diag.TextResult(false);
  if (state) state->done = true;
  return SQL_SUCCESS;
}

// The text a character target receives for a column of the given type; the
// stored text itself when the type adds nothing (*owned stays unused).
std::string_view CharacterValue(sqlite3_stmt* stmt, int column, const DeclaredType& type, std::string* owned) {
  // The view returned points either into *owned or into SQLite's memory, so the caller has to keep
  // *owned alive and unchanged while using it. A value that does not suit its declared kind, such
  // as a word in a decimal column, falls through to its stored text.
  const int storage = sqlite3_column_type(stmt, column);
  switch (type.kind) {
    case ValueKind::kDecimal:
      if (std::optional<Decimal> d = ColumnAsDecimal(stmt, column)) {
        *owned = FormatDecimal(*d, type.decimal_digits);
        return *owned;
      }
      break;
    case ValueKind::kBit:
      if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
        // The text follows the same rule as SQL_C_BIT: -1 and 0.5 both give "1".
        owned->assign(1, sqlite3_column_double(stmt, column) != 0 ? '1' : '0');
        return *owned;
      }
      break;
    case ValueKind::kBinary:
      if (storage == SQLITE_BLOB) {
        // Binary data as character data: two hexadecimal digits a byte.
        static const char kHex[] = "0123456789ABCDEF";
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
        const int n = sqlite3_column_bytes(stmt, column);
        // The high half of a byte comes first, so the bytes 0A FF become "0AFF". An empty blob
        // gives empty text, and its pointer is then not read.
        owned->resize(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i) {
          (*owned)[2 * static_cast<size_t>(i)] = kHex[bytes[i] >> 4];
          (*owned)[2 * static_cast<size_t>(i) + 1] = kHex[bytes[i] & 0xF];
        }
        return *owned;
      }
      break;
    default:
      break;
  }
  return ColumnText(stmt, column);
}

// Character, wide character and binary targets, with partial retrieval.
SQLRETURN ReadText(sqlite3_stmt* stmt, int column, const DeclaredType& type, SQLSMALLINT c_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* indicator, GetDataState* state, Diagnostics& diag) {
  if (c_type == SQL_C_BINARY) {
    const char* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    // SQLite returns a null pointer for a blob of length zero. It counts as no bytes, and the
    // client gets success with an indicator of 0, which is distinct from NULL.
    size_t total = data ? static_cast<size_t>(sqlite3_column_bytes(stmt, column)) : 0;
    return DeliverPiece(data, total, false, target, buffer_length, indicator, state, diag);
  }
  std::string owned;
  std::string_view text = CharacterValue(stmt, column, type, &owned);
  if (c_type == SQL_C_WCHAR) {
    // DeliverPiece writes char16_t units into the client's SQLWCHAR buffer; where SQLWCHAR has
    // another width, the build stops here instead of delivering units of the wrong size.
    static_assert(sizeof(char16_t) == sizeof(SQLWCHAR));
    // The whole text is converted again for each piece, because the saved offset counts UTF-16
    // units from the start of the value.
    std::u16string wide = Utf8ToUtf16(text);
    return DeliverPiece(wide.data(), wide.size(), true, target, buffer_length, indicator, state, diag);
  }
  return DeliverPiece(text.data(), text.size(), true, target, buffer_length, indicator, state, diag);
}

// These tests accept both the ODBC 3 codes (SQL_C_TYPE_...) and the older ODBC 2 ones, which
// differ in number but use the same structs.
bool IsTimestampC(SQLSMALLINT c) { return c == SQL_C_TYPE_TIMESTAMP || c == SQL_C_TIMESTAMP; }
bool IsDateC(SQLSMALLINT c) { return c == SQL_C_TYPE_DATE || c == SQL_C_DATE; }
bool IsTimeC(SQLSMALLINT c) { return c == SQL_C_TYPE_TIME || c == SQL_C_TIME; }

SQLRETURN ReadDateTime(sqlite3_stmt* stmt, int column, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN* indicator,
                       Diagnostics& diag) {
  std::optional<DateTimeParts> parsed;
  // Dates are read from text alone. A column holding a number or a blob leaves parsed empty and is
  // refused with 22018.
  if (sqlite3_column_type(stmt, column) == SQLITE_TEXT) parsed = ParseIsoDateTime(ColumnText(stmt, column));
  if (!parsed) return diag.Error("22018", "Invalid character value for cast specification: not a date or time");
  DateTimeParts p = *parsed;
  bool truncated = false;
  if (IsTimestampC(c_type)) {
    // The same stored time therefore reads as a different timestamp on another day.
    if (!p.has_date) {
      // A time of day as a timestamp is on the current date.
      DateTimeParts today = LocalNow();
      p.year = today.year;
      p.month = today.month;
      p.day = today.day;
    }
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(p.year);
    ts.month = static_cast<SQLUSMALLINT>(p.month);
    ts.day = static_cast<SQLUSMALLINT>(p.day);
    ts.hour = static_cast<SQLUSMALLINT>(p.hour);
    ts.minute = static_cast<SQLUSMALLINT>(p.minute);
    ts.second = static_cast<SQLUSMALLINT>(p.second);
    ts.fraction = p.fraction;
    Store(target, ts);
    if (indicator) *indicator = sizeof ts;
  } else if (IsDateC(c_type)) {
    if (!p.has_date) return diag.Error("22018", "Invalid character value for cast specification: a time is no date");
    // A time of day that is not midnight is lost here, so 2024-05-01 13:45:00 gives the date with
    // a warning, while 2024-05-01 00:00:00 gives it without.
    truncated = p.hour != 0 || p.minute != 0 || p.second != 0 || p.fraction != 0;
    SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(p.year), static_cast<SQLUSMALLINT>(p.month),
                      static_cast<SQLUSMALLINT>(p.day)};
    Store(target, d);
    if (indicator) *indicator = sizeof d;
  } else {
    // A value with both parts is accepted and its date is dropped without a warning; a lost
    // fraction of a second is what raises one.
    if (!p.has_time && p.has_date) {
      return diag.Error("22018", "Invalid character value for cast specification: a date is no time");
    }
    truncated = p.fraction != 0;
    SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(p.hour), static_cast<SQLUSMALLINT>(p.minute),
                      static_cast<SQLUSMALLINT>(p.second)};
    Store(target, t);
    if (indicator) *indicator = sizeof t;
  }
  return truncated ? diag.Warning("01S07", "Fractional truncation") : SQL_SUCCESS;
}

SQLRETURN ReadNumeric(sqlite3_stmt* stmt, int column, const DeclaredType& type, SQLPOINTER target, SQLLEN* indicator,
                      Diagnostics& diag) {
  std::optional<Decimal> d = ColumnAsDecimal(stmt, column);
  if (!d) return diag.Error("22018", "Invalid character value for cast specification");
  const bool declared = type.kind == ValueKind::kDecimal;
  // An undeclared column gets 38 digits, the most that the struct's 16-byte magnitude can hold for
  // every number of that length, and the value's own scale. A negative scale becomes 0. A declared
  // size above 38 is capped in the call below.
  const int precision = declared ? static_cast<int>(type.column_size) : 38;
  const int scale = declared ? type.decimal_digits : (d->scale > 0 ? d->scale : 0);
  SQL_NUMERIC_STRUCT n{};
  if (!ToNumericStruct(*d, precision > 38 ? 38 : precision, scale, &n)) {
    return diag.Error("22003", "Numeric value out of range");
  }
  Store(target, n);
  if (indicator) *indicator = sizeof n;
  // The value is delivered with the warning: 12.345 in a column declared with 2 decimals has scale
  // 3, which is above 2.
  return d->scale > scale ? diag.Warning("01S07", "Fractional truncation") : SQL_SUCCESS;
}

// ---- parameters

SQLRETURN BindText(sqlite3_stmt* stmt, int index, const std::string& text, Diagnostics& diag) {
  // SQLITE_TRANSIENT makes SQLite take its own copy before returning. Callers pass temporaries
  // that are gone once this call ends, so SQLITE_STATIC would leave the statement with a dangling
  // pointer.
  int rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return diag.Error("HY000", sqlite3_errstr(rc), rc);
  return SQL_SUCCESS;
}

bool SqlTypeIsDecimal(SQLSMALLINT t) { return t == SQL_NUMERIC || t == SQL_DECIMAL; }
bool SqlTypeIsTimestamp(SQLSMALLINT t) { return t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP; }
bool SqlTypeIsDate(SQLSMALLINT t) { return t == SQL_TYPE_DATE || t == SQL_DATE; }
bool SqlTypeIsTime(SQLSMALLINT t) { return t == SQL_TYPE_TIME || t == SQL_TIME; }

// A date/time parameter in the form its SQL type asks for.
SQLRETURN BindDateTime(sqlite3_stmt* stmt, int index, DateTimeParts p, SQLSMALLINT sql_type, Diagnostics& diag) {
  // Checked before the flags and the date are changed, so it is the client's own fields that are
  // judged. A part whose flag is off is not checked.
  if ((p.has_date && !ValidDate(p.year, p.month, p.day)) ||
      (p.has_time && !ValidTime(p.hour, p.minute, p.second, p.fraction))) {
    return diag.Error("22008", "Datetime field overflow");
  }
  if (SqlTypeIsDate(sql_type)) {
    if (!p.has_date) return diag.Error("07006", "Restricted data type attribute violation: a time is no date");
    // Storing is stricter than reading: ReadDateTime warns when a time of day is dropped, but here
    // it is an error, because the stored value would lose it for good. Midnight passes.
    if (p.has_time && (p.hour || p.minute || p.second || p.fraction)) {
      return diag.Error("22008", "Datetime field overflow: the time of day would be lost");
    }
    p.has_time = false;
  } else if (SqlTypeIsTime(sql_type)) {
    if (!p.has_time) return diag.Error("07006", "Restricted data type attribute violation: a date is no time");
    p.has_date = false;
  } else if (SqlTypeIsTimestamp(sql_type)) {
    // Filled in at bind time with the local date, matching what ReadDateTime does for a bare time.
    // For an SQL type that is none of the three, p is formatted with the parts it came with.
    if (!p.has_date) {
      DateTimeParts today = LocalNow();
      p.year = today.year;
      p.month = today.month;
      p.day = today.day;
      p.has_date = true;
    }
    p.has_time = true;
  }
  return BindText(stmt, index, FormatDateTime(p), diag);
}

// The counterpart of Store: a client's parameter buffer need not be aligned for T either.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Has to agree with the branches of ReadColumn, which sends what it does not handle itself to
// ReadInteger; a type added here alone would end there as HY003. SQL_C_DEFAULT is listed although
// it must be replaced by a real type before a value is converted.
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
    case SQL_C_NUMERIC:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_DATE:
    case SQL_C_TIME:
      return true;
    default:
      return false;
  }
}

// The sizes match what the readers store. 0 stands for types without a fixed size, meaning
// character and binary data, and also for SQL_C_DEFAULT and unknown codes. SQL_C_LONG is 4 bytes
// even where the C type long has 8.
SQLLEN FixedCTypeSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    default: return 0;
  }
}

SQLRETURN ReadColumn(sqlite3_stmt* stmt, int column, const DeclaredType& type, SQLSMALLINT c_type, SQLPOINTER target,
                     SQLLEN buffer_length, SQLLEN* indicator, GetDataState* state, Diagnostics& diag) {
  // The previous call delivered the last of this value; the answer tells a client that fetches in
  // a loop to stop.
  if (state && state->done) return SQL_NO_DATA;
  // NULL is settled before the C type and the target are looked at, so it needs no usable buffer.
  // It does need an indicator, as there is no other place to report it.
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    if (indicator == nullptr) return diag.Error("22002", "Indicator variable required but not supplied");
    *indicator = SQL_NULL_DATA;
    if (state) state->done = true;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DEFAULT) c_type = DefaultCType(type.sql_type);
  if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY) {
    return ReadText(stmt, column, type, c_type, target, buffer_length, indicator, state, diag);
  }
  if (!IsSupportedCType(c_type)) return diag.Error("07006", "Restricted data type attribute violation");
  // Comes after the text branch on purpose: there a null target is a way to ask for the length,
  // whereas a fixed-size value has to be written somewhere.
  if (target == nullptr) return diag.Error("HY009", "Invalid use of null pointer");
  SQLRETURN rc;
  if (c_type == SQL_C_DOUBLE || c_type == SQL_C_FLOAT) {
    double d = 0;
    if (!ColumnAsDouble(stmt, column, &d)) return diag.Error("22018", "Invalid character value for cast specification");
    if (c_type == SQL_C_DOUBLE) {
      Store(target, d);
      if (indicator) *indicator = sizeof(double);
    } else {
      Store(target, static_cast<float>(d));
      if (indicator) *indicator = sizeof(float);
    }
    rc = SQL_SUCCESS;
  } else if (IsTimestampC(c_type) || IsDateC(c_type) || IsTimeC(c_type)) {
    rc = ReadDateTime(stmt, column, c_type, target, indicator, diag);
  } else if (c_type == SQL_C_NUMERIC) {
    rc = ReadNumeric(stmt, column, type, target, indicator, diag);
  } else {
    rc = ReadInteger(stmt, column, type, c_type, target, indicator, diag);
  }
  // A failed conversion leaves the value open, so the client may ask again with another C type.
  // ReadText keeps its own account of done, since one call may deliver just a part.
  if (state && SQL_SUCCEEDED(rc)) state->done = true;
  return rc;
}

SQLRETURN BindParameterValue(sqlite3_stmt* stmt, int index, const ParameterBinding& p, SQLPOINTER value,
                             SQLLEN* indicator, Diagnostics& diag, const BindBuffers& buffers) {
  // With in_place, SQLite reads the client's buffer directly, which saves a copy but requires the
  // buffer to stay alive and unchanged until the statement is done with the binding.
  const sqlite3_destructor_type app_buffer = buffers.in_place ? SQLITE_STATIC : SQLITE_TRANSIENT;
  // Without an indicator, character data is taken as zero-terminated.
  SQLLEN ind = indicator ? *indicator : SQL_NTS;
  if (ind == SQL_NULL_DATA || value == nullptr) {
    sqlite3_bind_null(stmt, index);
    return SQL_SUCCESS;
  }
  // The second test catches lengths encoded by SQL_LEN_DATA_AT_EXEC: a length of 20 becomes -120,
  // below the offset of -100. Left through, such a value would pass for a negative length and bind
  // empty text.
  if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    return diag.Error("HYC00", "Optional feature not implemented (data at execution)");
  }
  SQLSMALLINT c_type = p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
  int rc = SQLITE_OK;
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
      // Declared outside the branch that fills it, because s may point into it until the bind call
      // below.
      std::string utf8;
      const char* s = nullptr;
      size_t n = 0;
      if (c_type == SQL_C_CHAR) {
        s = static_cast<const char*>(value);
        n = ind == SQL_NTS ? std::strlen(s) : static_cast<size_t>(ind < 0 ? 0 : ind);
      } else {
        const SQLWCHAR* w = static_cast<const SQLWCHAR*>(value);
        size_t units = 0;
        if (ind == SQL_NTS) {
          while (w[units] != 0) ++units;
        } else {
          // The indicator holds bytes, so 10 means five UTF-16 units. Negative values other than
          // SQL_NTS count as zero.
          units = static_cast<size_t>(ind < 0 ? 0 : ind) / sizeof(SQLWCHAR);
        }
        std::string& converted = buffers.scratch ? *buffers.scratch : utf8;
        Utf16ToUtf8(w, units, converted);
        s = converted.data();
        n = converted.size();
      }
      std::string_view text(s, n);
      // Text that stands for a number or a date goes in as the exact form
      // the column keeps; text that is neither is refused, not stored.
      if (SqlTypeIsDecimal(p.sql_type)) {
        std::optional<Decimal> d = ParseDecimal(text);
        if (!d) return diag.Error("22018", "Invalid character value for cast specification: not a number");
        return BindText(stmt, index, CanonicalDecimal(*d), diag);
      }
      if (SqlTypeIsTimestamp(p.sql_type) || SqlTypeIsDate(p.sql_type) || SqlTypeIsTime(p.sql_type)) {
        std::optional<DateTimeParts> t = ParseIsoDateTime(text);
        if (!t) return diag.Error("22007", "Invalid datetime format");
        return BindDateTime(stmt, index, *t, p.sql_type, diag);
      }
      // Text of our own lives in the scratch buffer until the next row.
      const bool ours = c_type == SQL_C_WCHAR;
      // Converted text may be used in place just when it sits in the caller's scratch buffer; the
      // local utf8 dies on return and has to be copied. A scratch buffer bound this way must not
      // be refilled for another parameter before the statement has finished with it.
      rc = sqlite3_bind_text64(stmt, index, s, n,
                               ours ? (buffers.in_place && buffers.scratch ? SQLITE_STATIC : SQLITE_TRANSIENT)
                                    : app_buffer,
                               SQLITE_UTF8);
      break;
    }
    case SQL_C_BINARY:
      rc = sqlite3_bind_blob64(stmt, index, value, static_cast<sqlite3_uint64>(ind < 0 ? 0 : ind), app_buffer);
      break;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
      // SQLite integers are signed, so an unsigned value above INT64_MAX is stored as the negative
      // number with the same bits. ReadInteger hands those bits back unchanged.
      rc = sqlite3_bind_int64(stmt, index, Load<int64_t>(value));
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      rc = sqlite3_bind_int64(stmt, index, Load<int32_t>(value));
      break;
    case SQL_C_ULONG:
      // Loading by the exact C type decides how the value widens: the bytes FF FF FF FF become
      // 4294967295 here and -1 in the signed case above.
      rc = sqlite3_bind_int64(stmt, index, Load<uint32_t>(value));
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      rc = sqlite3_bind_int64(stmt, index, Load<int16_t>(value));
      break;
    case SQL_C_USHORT:
      rc = sqlite3_bind_int64(stmt, index, Load<uint16_t>(value));
      break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      rc = sqlite3_bind_int64(stmt, index, Load<int8_t>(value));
      break;
    case SQL_C_UTINYINT:
      rc = sqlite3_bind_int64(stmt, index, Load<uint8_t>(value));
      break;
    case SQL_C_BIT:
      // Any byte but 0 is bound as 1, so the stored value is always 0 or 1.
      rc = sqlite3_bind_int64(stmt, index, Load<uint8_t>(value) != 0 ? 1 : 0);
      break;
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      const double d = c_type == SQL_C_DOUBLE ? Load<double>(value) : Load<float>(value);
      if (SqlTypeIsDecimal(p.sql_type)) {
        // Into a decimal column as the shortest text that reads back as d.
        std::optional<Decimal> dec = DecimalOfDouble(d);
        if (!dec) return diag.Error("22003", "Numeric value out of range");
        return BindText(stmt, index, CanonicalDecimal(*dec), diag);
      }
      rc = sqlite3_bind_double(stmt, index, d);
      break;
    }
    case SQL_C_NUMERIC:
      // Bound as exact text whatever the SQL type is; going through a double could change digits
      // beyond its precision.
      return BindText(stmt, index, CanonicalDecimal(FromNumericStruct(Load<SQL_NUMERIC_STRUCT>(value))), diag);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      auto ts = Load<SQL_TIMESTAMP_STRUCT>(value);
      DateTimeParts parts;
      // Both flags are set even when the parameter is a date or a time: BindDateTime validates the
      // fields and then reduces them to what the SQL type holds.
      parts.has_date = parts.has_time = true;
      parts.year = ts.year;
      parts.month = ts.month;
      parts.day = ts.day;
      parts.hour = ts.hour;
      parts.minute = ts.minute;
      parts.second = ts.second;
      parts.fraction = ts.fraction;
      return BindDateTime(stmt, index, parts, p.sql_type, diag);
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      auto d = Load<SQL_DATE_STRUCT>(value);
      DateTimeParts parts;
      parts.has_date = true;
      parts.year = d.year;
      parts.month = d.month;
      parts.day = d.day;
      return BindDateTime(stmt, index, parts, p.sql_type, diag);
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      // The struct has no fraction of a second and no date; for a timestamp parameter BindDateTime
      // adds today's date.
      auto t = Load<SQL_TIME_STRUCT>(value);
      DateTimeParts parts;
      parts.has_time = true;
      parts.hour = t.hour;
      parts.minute = t.minute;
      parts.second = t.second;
      return BindDateTime(stmt, index, parts, p.sql_type, diag);
    }
    default:
      return diag.Error("HYC00", "Optional feature not implemented (parameter C type)");
  }
  // Reached by the cases that bind directly and break; those that go through BindText or
  // BindDateTime have already returned their own result.
  if (rc != SQLITE_OK) return diag.Error("HY000", sqlite3_errstr(rc), rc);
  return SQL_SUCCESS;
}

}  // namespace db_odbc
