// SQLGetInfo and SQLGetFunctions: what the driver and its data source are
// and can do.
#include <cstring>
#include <mutex>
#include <string>

#include "api_guard.h"
#include "execution.h"
#include "handles.h"
#include "supported_functions.h"
#include "text_util.h"

using namespace db_odbc;

namespace {

// Answers an application's questions about the driver: SQLGetInfo for properties and limits,
// SQLGetFunctions for the list of entry points. Lookup turns an information type into a tagged
// InfoValue, whose kind says whether text or number is meant and how wide the number is, and
// SQLGetInfo then copies it out in that form. Nearly all answers are constants; the database name
// and access mode come from the connection and the version from the SQLite library.
// SQLGetFunctions works from the kSupportedFunctions table alone.
struct InfoValue {
  enum Kind { kText, kU16, kU32 } kind;
  std::string text;
  SQLUINTEGER number = 0;
};

// The choice of helper is part of the answer's contract: ODBC fixes for each information type
// whether the application supplies a character, 16-bit or 32-bit buffer, and the wrong helper
// would write the wrong number of bytes.
InfoValue Text(std::string s) { return {InfoValue::kText, std::move(s), 0}; }
// The parameter is 32 bits wide but SQLGetInfo narrows it to 16, so only values up to 65535
// survive.
InfoValue U16(SQLUINTEGER v) { return {InfoValue::kU16, {}, v}; }
InfoValue U32(SQLUINTEGER v) { return {InfoValue::kU32, {}, v}; }

// Returns false and leaves out untouched for a type it does not know, which SQLGetInfo reports as
// HY096. The answers describe what the other entry points do, so a change in their behaviour needs
// a matching change here.
bool Lookup(Dbc* dbc, SQLUSMALLINT type, InfoValue* out) {
  switch (type) {
    case SQL_DRIVER_NAME: *out = Text("libdb_utils_odbc.so"); return true;
    case SQL_DRIVER_VER: *out = Text("01.00.0000"); return true;
    case SQL_DRIVER_ODBC_VER: *out = Text("03.00"); return true;
    case SQL_DBMS_NAME: *out = Text("SQLite"); return true;
    // Asks the library in use at run time, which can differ from the version of the header the
    // driver was compiled with.
    case SQL_DBMS_VER: *out = Text(sqlite3_libversion()); return true;
    case SQL_DATABASE_NAME:
    case SQL_SERVER_NAME: *out = Text(dbc->database); return true;
    case SQL_DATA_SOURCE_NAME:
    case SQL_USER_NAME:
    case SQL_CATALOG_TERM:
    case SQL_SCHEMA_TERM:
    case SQL_PROCEDURE_TERM:
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_KEYWORDS:
    case SQL_SPECIAL_CHARACTERS: *out = Text(""); return true;
    case SQL_TABLE_TERM: *out = Text("table"); return true;
    case SQL_IDENTIFIER_QUOTE_CHAR: *out = Text("\""); return true;
    // The C++ literal is one backslash: in a catalog pattern, a\_b then means a literal underscore
    // rather than any one character.
    case SQL_SEARCH_PATTERN_ESCAPE: *out = Text("\\"); return true;
    // Reports the mode stored by SQLSetConnectAttr or kept in the connection, not a test of the
    // database file. Yes/no properties are the texts "Y" and "N" in ODBC, not numbers.
    case SQL_DATA_SOURCE_READ_ONLY: *out = Text(dbc->access_mode == SQL_MODE_READ_ONLY ? "Y" : "N"); return true;
    case SQL_ACCESSIBLE_TABLES:
    case SQL_COLUMN_ALIAS:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS: *out = Text("Y"); return true;
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_DESCRIBE_PARAMETER:
    case SQL_PROCEDURES:
    case SQL_ROW_UPDATES:
    case SQL_INTEGRITY:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG: *out = Text("N"); return true;
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_TABLES_IN_SELECT:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
    // For these limits ODBC reads 0 as no limit or an unknown one, not as a capacity of zero.
    case SQL_MAX_USER_NAME_LEN: *out = U16(0); return true;
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN: *out = U16(255); return true;
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_INDEX_SIZE:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: *out = U32(0); return true;
    case SQL_TXN_CAPABLE: *out = U16(SQL_TC_ALL); return true;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    // SQL_CB_CLOSE tells the application that ending a transaction closes its cursors but keeps
    // prepared statements, which it may execute again without preparing.
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: *out = U16(SQL_CB_CLOSE); return true;
    case SQL_DEFAULT_TXN_ISOLATION:
    // Must agree with the connection attribute SQL_ATTR_TXN_ISOLATION, which accepts no other
    // level without a warning.
    case SQL_TXN_ISOLATION_OPTION: *out = U32(SQL_TXN_SERIALIZABLE); return true;
    case SQL_CONCAT_NULL_BEHAVIOR: *out = U16(SQL_CB_NULL); return true;
    // SQLite sorts NULL before all other values in ascending order, hence the low end.
    case SQL_NULL_COLLATION: *out = U16(SQL_NC_LOW); return true;
    case SQL_IDENTIFIER_CASE: *out = U16(SQL_IC_MIXED); return true;
    case SQL_QUOTED_IDENTIFIER_CASE: *out = U16(SQL_IC_SENSITIVE); return true;
    case SQL_CORRELATION_NAME: *out = U16(SQL_CN_ANY); return true;
    case SQL_NON_NULLABLE_COLUMNS: *out = U16(SQL_NNC_NON_NULL); return true;
    case SQL_GROUP_BY: *out = U16(SQL_GB_GROUP_BY_CONTAINS_SELECT); return true;
    case SQL_FILE_USAGE: *out = U16(SQL_FILE_QUALIFIER); return true;
    case SQL_CATALOG_LOCATION: *out = U16(0); return true;
    case SQL_ODBC_API_CONFORMANCE: *out = U16(SQL_OAC_LEVEL1); return true;
    case SQL_ODBC_SQL_CONFORMANCE: *out = U16(SQL_OSC_CORE); return true;
    case SQL_ODBC_INTERFACE_CONFORMANCE: *out = U32(SQL_OIC_CORE); return true;
    case SQL_SQL_CONFORMANCE: *out = U32(SQL_SC_SQL92_ENTRY); return true;
    case SQL_ASYNC_MODE: *out = U32(SQL_AM_NONE); return true;
    case SQL_SCROLL_OPTIONS: *out = U32(SQL_SO_FORWARD_ONLY); return true;
    case SQL_SCROLL_CONCURRENCY: *out = U32(SQL_SCCO_READ_ONLY); return true;
    case SQL_CURSOR_SENSITIVITY: *out = U32(SQL_UNSPECIFIED); return true;
    // Promises that SQLGetData takes columns in any order, bound or not; SQLGetData accordingly
    // checks neither the order nor the bindings.
    case SQL_GETDATA_EXTENSIONS: *out = U32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND); return true;
    // Matches SQLFetchScroll, which accepts SQL_FETCH_NEXT and refuses every other orientation.
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: *out = U32(SQL_CA1_NEXT); return true;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: *out = U32(SQL_CA2_READ_ONLY_CONCURRENCY); return true;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_BOOKMARK_PERSISTENCE:
    case SQL_LOCK_TYPES:
    case SQL_POS_OPERATIONS:
    case SQL_POSITIONED_STATEMENTS:
    case SQL_STATIC_SENSITIVITY:
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_DATETIME_LITERALS:
    case SQL_SCHEMA_USAGE:
    case SQL_CATALOG_USAGE:
    case SQL_SUBQUERIES: *out = U32(0); return true;
    case SQL_UNION: *out = U32(SQL_U_UNION | SQL_U_UNION_ALL); return true;
    // Parameter arrays: one row count for the whole array; not for SELECT.
    case SQL_PARAM_ARRAY_ROW_COUNTS: *out = U32(SQL_PARC_NO_BATCH); return true;
    case SQL_PARAM_ARRAY_SELECTS: *out = U32(SQL_PAS_NO_SELECT); return true;
    // The {fn ...} escapes are refused, so no scalar function is offered
    // through them.
    case SQL_STRING_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS: *out = U32(0); return true;
    // A bit mask: left, nested and inner joins, with columns in the ON clause in any order. The
    // bits for right and full outer joins are left out.
    case SQL_OJ_CAPABILITIES: *out = U32(SQL_OJ_LEFT | SQL_OJ_NOT_ORDERED | SQL_OJ_NESTED | SQL_OJ_INNER); return true;
    case SQL_ACTIVE_ENVIRONMENTS: *out = U16(0); return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

// A null value pointer is allowed and still yields the length, so an application can ask for the
// size first. The capacity matters only for text; numbers are written at their fixed width without
// looking at it.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                             SQLSMALLINT* length) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    InfoValue v;
    if (!Lookup(dbc, type, &v)) return dbc->diag.Error("HY096", "Information type out of range");
    switch (v.kind) {
      case InfoValue::kText:
        return dbc->diag.TextResult(CopyOut(v.text, static_cast<SQLCHAR*>(value), capacity, length));
      case InfoValue::kU16: {
        // Narrowing before the copy matters: taking the first two bytes of the 32-bit number
        // directly would give the wrong half on a big-endian machine.
        auto n = static_cast<SQLUSMALLINT>(v.number);
        if (value) std::memcpy(value, &n, sizeof n);
        if (length) *length = sizeof n;
        return SQL_SUCCESS;
      }
      case InfoValue::kU32: {
        SQLUINTEGER n = v.number;
        if (value) std::memcpy(value, &n, sizeof n);
        if (length) *length = sizeof n;
        return SQL_SUCCESS;
      }
    }
    // Reached only if kind holds none of the three enumerators; it gives the lambda a result on
    // that path too.
    return SQL_ERROR;
  });
}

// The function argument selects one of three result shapes: a bit map, an array of 100 flags, or a
// single flag. The caller must supply an array of the matching size for the first two.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (supported == nullptr) return dbc->diag.Error("HY009", "Invalid use of null pointer");
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
      std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
      // Each element holds 16 functions: the upper bits of the id pick the element and the low
      // four the bit. Id 1001 goes to element 1001 >> 4 = 62, bit 1001 & 15 = 9, so the mask is
      // 0x200.
      for (SQLUSMALLINT f : kSupportedFunctions) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1u << (f & 0xF));
      return SQL_SUCCESS;
    }
    if (function == SQL_API_ALL_FUNCTIONS) {
      std::memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
      for (SQLUSMALLINT f : kSupportedFunctions) {
        // The older array has room for ids 0 to 99 only; without this test an id such as 1001
        // would be written past its end.
        if (f < 100) supported[f] = SQL_TRUE;
      }
      return SQL_SUCCESS;
    }
    *supported = SQL_FALSE;
    // The answer was preset to false, so an id absent from the table is a successful call that
    // reports not supported.
    for (SQLUSMALLINT f : kSupportedFunctions) {
      if (f == function) *supported = SQL_TRUE;
    }
    return SQL_SUCCESS;
  });
}

}  // extern "C"
