/*
 * Maps the type text of a column declaration to the kind, SQL type, size and digits that ODBC
 * works with. Parse splits the text into upper-case words and up to two numbers, and
 * ClassifyDeclaredType compares one word with lists of names; only when those fail does it search
 * all the words by affinity rules. A type can also be made from a value's storage class. Lengths
 * are then derived from the kind and column size, and a default C type from the SQL type.
 */
#include "declared_type.h"

#include <sqlite3.h>

#include <cstdlib>
#include <vector>

#include "text_util.h"

namespace db_odbc {

namespace {

constexpr SQLULEN kLongSize = 1073741823;  // 2^30 - 1, as ODBC drivers report long data

// An argument that was not given stays -1, so the explicit 0 of DECIMAL(10,0) can be told from a
// missing scale.
struct Parsed {
  std::vector<std::string> words;  // upper case
  int args[2] = {-1, -1};
  std::string name;  // the words as written, joined by one space
};

// Changes ASCII letters only, whatever the locale, and leaves the bytes of other characters as
// they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "Decimal (10, 2)" gives the word DECIMAL, the name "Decimal" and the arguments 10 and 2. Words
// end at the first '(', and text after the ')' is ignored.
Parsed Parse(std::string_view decl) {
  Parsed p;
  size_t i = 0;
  std::string word, original;
  auto flush = [&] {
    if (word.empty()) return;
    p.words.push_back(word);
    if (!p.name.empty()) p.name.push_back(' ');
    p.name += original;
    word.clear();
    original.clear();
  };
  for (; i < decl.size() && decl[i] != '('; ++i) {
    char c = decl[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      flush();
    } else {
      word.push_back(Upper(c));
      original.push_back(c);
    }
  }
  // The last word has no blank after it to trigger the flush in the loop.
  flush();
  if (i < decl.size()) {
    int n = 0;
    // n is tested before the body uses args[n], so a second comma ends the loop instead of
    // indexing past the array.
    for (++i; i < decl.size() && decl[i] != ')' && n < 2; ++i) {
      if (decl[i] == ',') {
        ++n;
        continue;
      }
      if (decl[i] >= '0' && decl[i] <= '9') p.args[n] = (p.args[n] < 0 ? 0 : p.args[n] * 10) + (decl[i] - '0');
      // With this cap the next step reaches at most 1000000009, which still fits an int.
      if (p.args[n] > 100000000) p.args[n] = 100000000;
    }
  }
  return p;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

DeclaredType Make(ValueKind kind, SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, std::string name) {
  DeclaredType t;
  t.kind = kind;
  t.sql_type = sql_type;
  t.column_size = size;
  t.decimal_digits = digits;
  t.type_name = std::move(name);
  return t;
}

// Used for types recognised by their exact word; types found through the affinity search or a
// storage class come from Make and do not get by_name set here.
DeclaredType Known(ValueKind kind, SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, std::string name) {
  DeclaredType t = Make(kind, sql_type, size, digits, std::move(name));
  t.by_name = true;
  return t;
}

// Compares whole words, so "DATE" does not match DATETIME. w must already be in upper case, as the
// lists are.
bool Is(const std::string& w, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (w == n) return true;
  }
  return false;
}

}  // namespace

// By SQLite's rules each of these words alone gives a column NUMERIC affinity, which would turn
// the text "12.50" into the number 12.5. A TEXT in front of the word prevents that, and
// ClassifyDeclaredType skips it again.
bool NeedsTextAffinity(std::string_view type_word) {
  std::string w;
  for (char c : type_word) w.push_back(Upper(c));
  return Is(w, {"NUMERIC", "DECIMAL", "DEC", "MONEY", "CURRENCY", "MEMO", "NOTE", "STRING", "ALPHANUMERIC", "VARYING"});
}

SQLLEN DeclaredType::DisplaySize() const {
  switch (kind) {
    // Nineteen digits and a sign, as in -9223372036854775808.
    case ValueKind::kInteger: return 20;
    // Room for a sign, 17 digits, the point and an exponent such as e-308.
    case ValueKind::kDouble: return 24;
    case ValueKind::kBit: return 1;
    // The two extra characters are the sign and the decimal point: NUMERIC(10,2) needs 12.
    case ValueKind::kDecimal: return static_cast<SQLLEN>(column_size) + 2;
    case ValueKind::kTimestamp: return static_cast<SQLLEN>(column_size);
    case ValueKind::kDate: return 10;
    case ValueKind::kTime: return 8;
    // Bytes show as two hexadecimal digits each, so BINARY(16) gives 32; long columns report
    // kLongSize without doubling.
    case ValueKind::kBinary: return column_size >= kLongSize ? static_cast<SQLLEN>(kLongSize) : static_cast<SQLLEN>(column_size) * 2;
    case ValueKind::kText: return static_cast<SQLLEN>(column_size);
  }
  return static_cast<SQLLEN>(column_size);
}

// Follows the form that DefaultCType chooses: a structure for dates and times, 8 bytes for
// integers and doubles, and text for decimals, which therefore need room for sign and point.
SQLLEN DeclaredType::OctetLength() const {
  switch (kind) {
    case ValueKind::kInteger: return 8;
    case ValueKind::kDouble: return 8;
    case ValueKind::kBit: return 1;
    case ValueKind::kDecimal: return static_cast<SQLLEN>(column_size) + 2;
    case ValueKind::kTimestamp: return sizeof(SQL_TIMESTAMP_STRUCT);
    case ValueKind::kDate: return sizeof(SQL_DATE_STRUCT);
    case ValueKind::kTime: return sizeof(SQL_TIME_STRUCT);
    case ValueKind::kBinary:
    case ValueKind::kText: return static_cast<SQLLEN>(column_size);
  }
  return static_cast<SQLLEN>(column_size);
}

DeclaredType ClassifyDeclaredType(std::string_view decl) {
  Parsed p = Parse(decl);
  // Must come before words is indexed: a blank declaration, or one that starts with '(', yields no
  // words.
  if (p.words.empty()) return Make(ValueKind::kText, SQL_VARCHAR, 255, 0, "");
  // "TEXT NUMERIC(p,s)", "TEXT MEMO": the TEXT only keeps SQLite from
  // converting the value; the type is the one the client named.
  size_t first = 0;
  if (p.words.size() > 1 && p.words[0] == "TEXT" && NeedsTextAffinity(p.words[1])) {
    first = 1;
    // Parse joins words by one space, so cutting after the first space leaves "NUMERIC" from "TEXT
    // NUMERIC(10,2)". The numbers are in args and are not affected.
    p.name = p.name.substr(p.name.find(' ') + 1);
  }
  const std::string& w = p.words[first];
  const int a = p.args[0], b = p.args[1];
  // A missing or zero length takes the fallback: VARCHAR and VARCHAR(0) give 255, VARCHAR(40)
  // gives 40.
  auto size_or = [&](SQLULEN fallback) { return a > 0 ? static_cast<SQLULEN>(a) : fallback; };
  if (Is(w, {"NUMERIC", "DECIMAL", "DEC"})) {
    // DECIMAL alone becomes precision 18, scale 0; DECIMAL(3,5) has its scale cut to 3 so that it
    // never exceeds the precision.
    int precision = a > 0 ? a : 18;
    int scale = b >= 0 ? b : 0;
    if (scale > precision) scale = precision;
    return Known(ValueKind::kDecimal, w == "NUMERIC" ? SQL_NUMERIC : SQL_DECIMAL, static_cast<SQLULEN>(precision),
                static_cast<SQLSMALLINT>(scale), p.name);
  }
  if (Is(w, {"MONEY", "CURRENCY"})) return Known(ValueKind::kDecimal, SQL_NUMERIC, 19, 4, p.name);
  if (Is(w, {"BIT", "YESNO", "LOGICAL", "LOGICAL1", "BOOLEAN", "BOOL"})) return Known(ValueKind::kBit, SQL_BIT, 1, 0, p.name);
  // 29 is the length of "YYYY-MM-DD HH:MM:SS" (19) plus a point and nine fraction digits.
  if (Is(w, {"DATETIME", "TIMESTAMP"})) return Known(ValueKind::kTimestamp, SQL_TYPE_TIMESTAMP, 29, 9, p.name);
  if (w == "DATE") return Known(ValueKind::kDate, SQL_TYPE_DATE, 10, 0, p.name);
  if (w == "TIME") return Known(ValueKind::kTime, SQL_TYPE_TIME, 8, 0, p.name);
  if (w == "BINARY") return Known(ValueKind::kBinary, SQL_BINARY, size_or(255), 0, p.name);
  if (Is(w, {"VARBINARY", "BLOB"})) return Known(ValueKind::kBinary, SQL_VARBINARY, size_or(255), 0, p.name);
  // Long types report kLongSize even when a length was declared.
  if (Is(w, {"LONGBINARY", "LONGVARBINARY", "IMAGE", "OLEOBJECT", "GENERAL"})) {
    return Known(ValueKind::kBinary, SQL_LONGVARBINARY, kLongSize, 0, p.name);
  }
  if (Is(w, {"MEMO", "LONGTEXT", "LONGCHAR", "NOTE", "NTEXT", "LONGVARCHAR", "CLOB"})) {
    return Known(ValueKind::kText, SQL_LONGVARCHAR, kLongSize, 0, p.name);
  }
  if (Is(w, {"TEXT", "VARCHAR", "CHAR", "CHARACTER", "NCHAR", "NVARCHAR", "STRING", "ALPHANUMERIC", "VARYING"})) {
    return Known(ValueKind::kText, SQL_VARCHAR, size_or(255), 0, p.name);
  }
  if (Is(w, {"DOUBLE", "FLOAT", "REAL", "SINGLE", "FLOAT4", "FLOAT8", "NUMBER", "IEEESINGLE", "IEEEDOUBLE"})) {
    return Known(ValueKind::kDouble, SQL_DOUBLE, 15, 0, p.name);
  }
  // SQLite's own affinity rules, in its order, over the whole declaration.
  std::string all;
  // The space after each word stops a match across two words: "MAIN TYPE" must not be found to
  // contain INT.
  for (const std::string& word : p.words) all += word + " ";
  // The order decides when several parts match: "PRINT TEXT" is an integer because INT is looked
  // for before TEXT.
  if (Contains(all, "INT") || Is(w, {"COUNTER", "AUTOINCREMENT", "LONG", "SHORT", "BYTE"})) {
    return Make(ValueKind::kInteger, SQL_BIGINT, 19, 0, p.name);
  }
  if (Contains(all, "CHAR") || Contains(all, "CLOB") || Contains(all, "TEXT")) {
    return Make(ValueKind::kText, SQL_VARCHAR, 255, 0, p.name);
  }
  if (Contains(all, "BLOB")) return Make(ValueKind::kBinary, SQL_VARBINARY, 255, 0, p.name);
  if (Contains(all, "REAL") || Contains(all, "FLOA") || Contains(all, "DOUB")) {
    return Make(ValueKind::kDouble, SQL_DOUBLE, 15, 0, p.name);
  }
  // A name that nothing above recognises is reported as text.
  return Make(ValueKind::kText, SQL_VARCHAR, 255, 0, p.name);
}

DeclaredType TypeOfStorageClass(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER: return Make(ValueKind::kInteger, SQL_BIGINT, 19, 0, "INTEGER");
    case SQLITE_FLOAT: return Make(ValueKind::kDouble, SQL_DOUBLE, 15, 0, "REAL");
    case SQLITE_BLOB: return Make(ValueKind::kBinary, SQL_VARBINARY, 255, 0, "BLOB");
    // Covers NULL as well as text, so a null value also gets a usable type.
    default: return Make(ValueKind::kText, SQL_VARCHAR, 255, 0, "TEXT");
  }
}

// Accepts both the ODBC 2 and ODBC 3 codes for dates and times and answers with the ODBC 3 C
// types.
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
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_DATE:
    case SQL_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME: return SQL_C_TYPE_TIME;
    default: return SQL_C_CHAR;  // NUMERIC and DECIMAL as exact text too
  }
}

}  // namespace db_odbc
