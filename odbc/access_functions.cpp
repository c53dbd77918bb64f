#include "access_functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "datetime_text.h"
#include "decimal_text.h"
#include "declared_type.h"

namespace db_odbc {

namespace {

// A number as an operand: integer or double, after reading text that is a
// number; nullopt for text that is none (and for blobs).
struct Number {
  bool integer;
  int64_t i;
  double d;
  double AsDouble() const { return integer ? static_cast<double>(i) : d; }
};

std::optional<Number> NumberOf(sqlite3_value* v) {
  int type = sqlite3_value_type(v);
  if (type == SQLITE_TEXT) type = sqlite3_value_numeric_type(v);  // reads "12", " 1.5 " as numbers
  if (type == SQLITE_INTEGER) return Number{true, sqlite3_value_int64(v), 0};
  if (type == SQLITE_FLOAT) return Number{false, 0, sqlite3_value_double(v)};
  return std::nullopt;
}

void Mismatch(sqlite3_context* ctx, const char* op) {
  std::string message = std::string("Data type mismatch in the operator ") + op + ": an operand is no number";
  sqlite3_result_error(ctx, message.c_str(), -1);
  sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
}

void DivisionByZero(sqlite3_context* ctx) {
  sqlite3_result_error(ctx, "Division by zero", -1);
  sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
}

bool AnyNull(sqlite3_value** argv, int argc) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

void ResultDouble(sqlite3_context* ctx, double d) {
  if (std::isnan(d) || std::isinf(d)) {
    sqlite3_result_error(ctx, "Numeric value out of range", -1);
    sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
    return;
  }
  sqlite3_result_double(ctx, d);
}

// Both operands as numbers, or the mismatch is reported; false then, and
// also for a NULL operand (the result is NULL).
bool Operands(sqlite3_context* ctx, sqlite3_value** argv, const char* op, Number* a, Number* b) {
  if (AnyNull(argv, 2)) {
    sqlite3_result_null(ctx);
    return false;
  }
  std::optional<Number> x = NumberOf(argv[0]), y = NumberOf(argv[1]);
  if (!x || !y) {
    Mismatch(ctx, op);
    return false;
  }
  *a = *x;
  *b = *y;
  return true;
}

void Add(sqlite3_context* ctx, const Number& a, const Number& b, bool subtract) {
  int64_t r = 0;
  if (a.integer && b.integer &&
      !(subtract ? __builtin_sub_overflow(a.i, b.i, &r) : __builtin_add_overflow(a.i, b.i, &r))) {
    sqlite3_result_int64(ctx, r);
    return;
  }
  ResultDouble(ctx, subtract ? a.AsDouble() - b.AsDouble() : a.AsDouble() + b.AsDouble());
}

void Concat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const unsigned char* s = sqlite3_value_text(argv[i]);
    if (s) out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(sqlite3_value_bytes(argv[i])));
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Plus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(argv, 2)) {
    sqlite3_result_null(ctx);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT && sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
    Concat(ctx, 2, argv);
    return;
  }
  Number a, b;
  if (Operands(ctx, argv, "+", &a, &b)) Add(ctx, a, b, false);
}

void Minus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Number a, b;
  if (Operands(ctx, argv, "-", &a, &b)) Add(ctx, a, b, true);
}

void Times(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Number a, b;
  if (!Operands(ctx, argv, "*", &a, &b)) return;
  int64_t r = 0;
  if (a.integer && b.integer && !__builtin_mul_overflow(a.i, b.i, &r)) {
    sqlite3_result_int64(ctx, r);
    return;
  }
  ResultDouble(ctx, a.AsDouble() * b.AsDouble());
}

void Divide(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Number a, b;
  if (!Operands(ctx, argv, "/", &a, &b)) return;
  if (b.AsDouble() == 0) return DivisionByZero(ctx);
  ResultDouble(ctx, a.AsDouble() / b.AsDouble());
}

// Access rounds the operands of \ and Mod to whole numbers, half to even.
std::optional<int64_t> Whole(const Number& n) {
  if (n.integer) return n.i;
  double r = std::nearbyint(n.d);  // the default rounding mode: half to even
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(r);
}

void IntegerDivision(sqlite3_context* ctx, sqlite3_value** argv, bool remainder) {
  Number a, b;
  if (!Operands(ctx, argv, remainder ? "Mod" : "\\", &a, &b)) return;
  std::optional<int64_t> x = Whole(a), y = Whole(b);
  if (!x || !y) {
    sqlite3_result_error(ctx, "Numeric value out of range", -1);
    sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
    return;
  }
  if (*y == 0) return DivisionByZero(ctx);
  if (*y == -1) {
    sqlite3_result_int64(ctx, remainder ? 0 : (*x == INT64_MIN ? INT64_MIN : -*x));
    return;
  }
  sqlite3_result_int64(ctx, remainder ? *x % *y : *x / *y);
}

void IntDiv(sqlite3_context* ctx, int, sqlite3_value** argv) { IntegerDivision(ctx, argv, false); }
void Mod(sqlite3_context* ctx, int, sqlite3_value** argv) { IntegerDivision(ctx, argv, true); }

void Power(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Number a, b;
  if (!Operands(ctx, argv, "^", &a, &b)) return;
  ResultDouble(ctx, std::pow(a.AsDouble(), b.AsDouble()));
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Now(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, FormatDateTime(LocalNow())); }

void Today(sqlite3_context* ctx, int, sqlite3_value**) {
  DateTimeParts p = LocalNow();
  p.has_time = false;
  ResultText(ctx, FormatDateTime(p));
}

void TimeOfDay(sqlite3_context* ctx, int, sqlite3_value**) {
  DateTimeParts p = LocalNow();
  p.has_date = false;
  ResultText(ctx, FormatDateTime(p));
}

// value rounded to `places` fraction digits, half to even.
Decimal RoundHalfEven(const Decimal& value, int places) {
  const size_t drop = static_cast<size_t>(value.scale - places);
  std::string digits = value.digits;
  if (digits.size() <= drop) digits.insert(0, drop - digits.size() + 1, '0');
  std::string kept = digits.substr(0, digits.size() - drop);
  const std::string dropped = digits.substr(digits.size() - drop);
  const bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
  const bool odd = (kept.back() - '0') % 2 == 1;
  if (dropped[0] > '5' || (dropped[0] == '5' && (rest || odd))) {
    size_t i = kept.size();
    for (;;) {
      if (i == 0) {
        kept.insert(kept.begin(), '1');
        break;
      }
      --i;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
    }
  }
  Decimal out;
  out.negative = value.negative;
  out.digits = kept.substr(std::min(kept.find_first_not_of('0'), kept.size()));
  out.scale = places;
  if (out.digits.empty()) out.negative = false;
  return out;
}

// Round(x [, n]): half to even at n decimal places, on the exact decimal
// value of x (the shortest text of a double), as Access rounds.
void Round(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argv, argc)) return sqlite3_result_null(ctx);
  std::optional<Number> x = NumberOf(argv[0]);
  if (!x) return Mismatch(ctx, "Round");
  int64_t places = 0;
  if (argc == 2) {
    std::optional<Number> n = NumberOf(argv[1]);
    if (!n) return Mismatch(ctx, "Round");
    places = n->integer ? n->i : static_cast<int64_t>(n->d);
    if (places < 0 || places > 300) {
      sqlite3_result_error(ctx, "Invalid argument: Round() takes 0 or more decimal places", -1);
      return;
    }
  }
  if (x->integer) return sqlite3_result_int64(ctx, x->i);
  std::optional<Decimal> d = DecimalOfDouble(x->d);
  if (!d || d->scale <= places) return ResultDouble(ctx, x->d);
  const std::string text = FormatDecimal(RoundHalfEven(*d, static_cast<int>(places)), static_cast<int>(places));
  ResultDouble(ctx, std::strtod(text.c_str(), nullptr));
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters (not bytes) before byte offset `bytes` of UTF-8 text.
int64_t CharactersBefore(const char* s, size_t bytes) {
  int64_t n = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Byte offset of character `chars` (0-based) of UTF-8 text of `size` bytes.
size_t ByteOfCharacter(const char* s, size_t size, int64_t chars) {
  size_t i = 0;
  for (int64_t c = 0; i < size; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (c == chars) return i;
      ++c;
    }
  }
  return size;
}

void InStr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argv, argc)) return sqlite3_result_null(ctx);
  int64_t start = 1;
  int first = 0;
  if (argc == 3) {
    std::optional<Number> n = NumberOf(argv[0]);
    if (!n) return Mismatch(ctx, "InStr");
    start = n->integer ? n->i : static_cast<int64_t>(n->d);
    if (start < 1) {
      sqlite3_result_error(ctx, "Invalid argument: InStr() starts at 1 or later", -1);
      return;
    }
    first = 1;
  }
  const char* hay = reinterpret_cast<const char*>(sqlite3_value_text(argv[first]));
  const size_t hay_size = static_cast<size_t>(sqlite3_value_bytes(argv[first]));
  const char* needle = reinterpret_cast<const char*>(sqlite3_value_text(argv[first + 1]));
  const size_t needle_size = static_cast<size_t>(sqlite3_value_bytes(argv[first + 1]));
  const size_t from = ByteOfCharacter(hay, hay_size, start - 1);
  if (needle_size == 0) return sqlite3_result_int64(ctx, from < hay_size || start == 1 ? start : 0);
  for (size_t i = from; i + needle_size <= hay_size; ++i) {
    size_t j = 0;
    while (j < needle_size && FoldCase(hay[i + j]) == FoldCase(needle[j])) ++j;
    if (j == needle_size) return sqlite3_result_int64(ctx, CharactersBefore(hay, i) + 1);
  }
  sqlite3_result_int64(ctx, 0);
}

void NaturalLog(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(argv, 1)) return sqlite3_result_null(ctx);
  std::optional<Number> x = NumberOf(argv[0]);
  if (!x) return Mismatch(ctx, "Log");
  if (x->AsDouble() <= 0) {
    sqlite3_result_error(ctx, "Invalid argument: Log() of a number that is not positive", -1);
    return;
  }
  ResultDouble(ctx, std::log(x->AsDouble()));
}

void Hex(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(argv, 1)) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    // The bytes of a blob, as SQLite's hex() gives them.
    static const char kHex[] = "0123456789ABCDEF";
    const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    std::string out;
    for (int i = 0; i < sqlite3_value_bytes(argv[0]); ++i) {
      out.push_back(kHex[b[i] >> 4]);
      out.push_back(kHex[b[i] & 0xF]);
    }
    return ResultText(ctx, out);
  }
  std::optional<Number> x = NumberOf(argv[0]);
  std::optional<int64_t> w = x ? Whole(*x) : std::nullopt;
  if (!w) return Mismatch(ctx, "Hex");
  char buf[32];
  // Access writes a negative Long as its 32-bit two's complement.
  if (*w < 0 && *w >= INT32_MIN) {
    std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(*w));
  } else {
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(*w));
  }
  ResultText(ctx, buf);
}

void FormatRefused(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_error(ctx,
                       "Optional feature not implemented: the Access function Format() (SQLite's printf() formats "
                       "with C format strings)",
                       -1);
}

void Len(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(argv, 1)) return sqlite3_result_null(ctx);
  const char* s = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_result_int64(ctx, CharactersBefore(s, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
}

void Mid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argv, argc)) return sqlite3_result_null(ctx);
  std::optional<Number> start = NumberOf(argv[1]);
  std::optional<Number> length = argc == 3 ? NumberOf(argv[2]) : std::nullopt;
  if (!start || (argc == 3 && !length)) return Mismatch(ctx, "Mid");
  int64_t from = start->integer ? start->i : static_cast<int64_t>(start->d);
  int64_t count = length ? (length->integer ? length->i : static_cast<int64_t>(length->d)) : INT64_MAX;
  if (from < 1 || count < 0) {
    sqlite3_result_error(ctx, "Invalid argument: Mid() starts at 1 and takes a length of 0 or more", -1);
    return;
  }
  const char* s = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const size_t size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const size_t a = ByteOfCharacter(s, size, from - 1);
  const size_t b = count == INT64_MAX ? size : ByteOfCharacter(s + a, size - a, count) + a;
  sqlite3_result_text64(ctx, s + a, b - a, SQLITE_TRANSIENT, SQLITE_UTF8);
}

void CaseOf(sqlite3_context* ctx, sqlite3_value** argv, bool upper) {
  if (AnyNull(argv, 1)) return sqlite3_result_null(ctx);
  std::string s(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  ResultText(ctx, s);
}
void UCase(sqlite3_context* ctx, int, sqlite3_value** argv) { CaseOf(ctx, argv, true); }
void LCase(sqlite3_context* ctx, int, sqlite3_value** argv) { CaseOf(ctx, argv, false); }

void Nz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) return sqlite3_result_value(ctx, argv[0]);
  if (argc == 2) return sqlite3_result_value(ctx, argv[1]);
  sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

int CompareDecimalText(void*, int a_size, const void* a, int b_size, const void* b) {
  std::string_view x(static_cast<const char*>(a), static_cast<size_t>(a_size));
  std::string_view y(static_cast<const char*>(b), static_cast<size_t>(b_size));
  std::optional<Decimal> dx = ParseDecimal(x), dy = ParseDecimal(y);
  if (dx && dy) return CompareDecimals(*dx, *dy);
  if (dx || dy) return dx ? -1 : 1;  // numbers before anything else
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void ColumnInfo(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* decl = sqlite3_value_text(argv[0]);
  const DeclaredType t = ClassifyDeclaredType(decl ? reinterpret_cast<const char*>(decl) : "");
  const bool number = t.kind == ValueKind::kInteger || t.kind == ValueKind::kDouble || t.kind == ValueKind::kDecimal;
  const bool datetime = t.kind == ValueKind::kTimestamp || t.kind == ValueKind::kDate || t.kind == ValueKind::kTime;
  switch (sqlite3_value_int(argv[1])) {
    case kInfoDataType: return sqlite3_result_int(ctx, t.sql_type);
    case kInfoColumnSize: return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(t.column_size));
    case kInfoBufferLength: return sqlite3_result_int64(ctx, t.OctetLength());
    case kInfoDecimalDigits:
      if (t.kind == ValueKind::kDecimal || t.kind == ValueKind::kTimestamp || t.kind == ValueKind::kInteger) {
        return sqlite3_result_int(ctx, t.decimal_digits);
      }
      return sqlite3_result_null(ctx);
    case kInfoRadix: return number ? sqlite3_result_int(ctx, 10) : sqlite3_result_null(ctx);
    case kInfoSqlDataType: return sqlite3_result_int(ctx, datetime ? SQL_DATETIME : t.sql_type);
    case kInfoDatetimeSub:
      return datetime ? sqlite3_result_int(ctx, t.sql_type - SQL_DATETIME * 10) : sqlite3_result_null(ctx);
    case kInfoOctetLength:
      return t.IsCharacter() || t.kind == ValueKind::kBinary
                 ? sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(t.column_size))
                 : sqlite3_result_null(ctx);
    case kInfoTypeName: return ResultText(ctx, t.type_name);
    default: return sqlite3_result_null(ctx);
  }
}

struct Function {
  const char* name;
  int args;
  bool deterministic;
  void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

constexpr Function kFunctions[] = {
    {"access_concat", 2, true, Concat},   {"access_plus", 2, true, Plus},     {"access_minus", 2, true, Minus},
    {"access_times", 2, true, Times},     {"access_divide", 2, true, Divide}, {"access_intdiv", 2, true, IntDiv},
    {"access_mod", 2, true, Mod},         {"access_power", 2, true, Power},   {"now", 0, false, Now},
    {"date", 0, false, Today},            {"time", 0, false, TimeOfDay},      {"round", 1, true, Round},
    {"round", 2, true, Round},            {"instr", 2, true, InStr},          {"instr", 3, true, InStr},
    {"log", 1, true, NaturalLog},         {"hex", 1, true, Hex},              {"format", -1, true, FormatRefused},
    {"len", 1, true, Len},                {"mid", 2, true, Mid},              {"mid", 3, true, Mid},
    {"ucase", 1, true, UCase},            {"lcase", 1, true, LCase},          {"nz", 1, true, Nz},
    {"nz", 2, true, Nz},                  {"odbc_column_info", 2, true, ColumnInfo},
};

}  // namespace

int RegisterAccessFunctions(sqlite3* db) {
  for (const Function& f : kFunctions) {
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
    int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return sqlite3_create_collation_v2(db, "DECIMAL", SQLITE_UTF8, nullptr, CompareDecimalText, nullptr);
}

}  // namespace db_odbc
