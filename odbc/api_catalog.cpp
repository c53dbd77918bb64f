// Catalog functions: SQLTables, SQLColumns and SQLGetTypeInfo, each answered
// by a query of the database's own schema (run as SQLite text, untranslated).
// SQLColumns reports each column's declared type as SQLDescribeCol does
// (declared_type.h, through the connection's odbc_column_info function).
#include <string>

#include "access_functions.h"
#include "api_guard.h"
#include "execution.h"
#include "handles.h"
#include "text_util.h"

using namespace db_odbc;

namespace {

// A null pointer and an empty string both become "%", so an argument the application leaves out
// matches every name instead of none. Other text goes to LIKE as the caller wrote it, wildcards
// included.
std::string PatternArg(SQLCHAR* text, SQLSMALLINT length) {
  if (text == nullptr) return "%";
  std::string s = InputText(text, length);
  return s.empty() ? "%" : s;
}

// Yields SQL text, not a value: a call that SQLite evaluates for each row. The query it is pasted
// into must expose the declared type as p.type, as the join in SQLColumns does with its alias p.
std::string Info(int field) { return "odbc_column_info(p.type, " + std::to_string(field) + ")"; }

}  // namespace

extern "C" {

// The catalog and schema arguments are unnamed and ignored; both result columns are always NULL. A
// name that matches nothing gives an empty result set rather than an error.
SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                            SQLSMALLINT table_length, SQLCHAR* types, SQLSMALLINT types_length) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    std::string wanted = types ? InputText(types, types_length) : "";
    // Looks for the word anywhere in the uppercased list, so quoted and bare forms both work:
    // 'TABLE','VIEW' asks for both kinds, view for views only. An empty list or "%" asks for both.
    auto asks_for = [&](const char* word) {
      if (wanted.empty() || wanted == "%") return true;
      std::string upper;
      for (char c : wanted) upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
      return upper.find(word) != std::string::npos;
    };
    // The backslash makes the underscore literal, so only names that start with sqlite_ are
    // hidden; unescaped, it would also hide a table named sqlitex1. The same ESCAPE on ?1 lets a
    // caller write my\_table to match that underscore exactly.
    std::string sql =
        "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, name AS TABLE_NAME, "
        "CASE type WHEN 'view' THEN 'VIEW' ELSE 'TABLE' END AS TABLE_TYPE, NULL AS REMARKS "
        "FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name LIKE ?1 ESCAPE '\\' "
        "AND type IN (?2, ?3) ORDER BY TABLE_TYPE, TABLE_NAME";
    // The values fill ?1, ?2 and ?3 in this order. A kind that was not asked for is passed as "-",
    // which no schema row has as its type, so the IN list keeps its fixed shape.
    return ExecuteCatalog(stmt, sql,
                          {PatternArg(table, table_length), asks_for("TABLE") ? "table" : "-",
                           asks_for("VIEW") ? "view" : "-"});
  });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                             SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // Built once, on the first call, because nothing in it depends on the arguments. C++ guards
    // this initialization across threads, which matters as statements of different connections
    // hold different locks. "notnull" is quoted because NOTNULL is an SQLite keyword, and cid
    // counts from 0 where ORDINAL_POSITION starts at 1.
    static const std::string sql =
        "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, m.name AS TABLE_NAME, p.name AS COLUMN_NAME, " +
        Info(kInfoDataType) + " AS DATA_TYPE, " + Info(kInfoTypeName) + " AS TYPE_NAME, " + Info(kInfoColumnSize) +
        " AS COLUMN_SIZE, " + Info(kInfoBufferLength) + " AS BUFFER_LENGTH, " + Info(kInfoDecimalDigits) +
        " AS DECIMAL_DIGITS, " + Info(kInfoRadix) +
        " AS NUM_PREC_RADIX, CASE WHEN p.\"notnull\" THEN 0 ELSE 1 END AS NULLABLE, NULL AS REMARKS, "
        "p.dflt_value AS COLUMN_DEF, " +
        Info(kInfoSqlDataType) + " AS SQL_DATA_TYPE, " + Info(kInfoDatetimeSub) + " AS SQL_DATETIME_SUB, " +
        Info(kInfoOctetLength) +
        " AS CHAR_OCTET_LENGTH, p.cid + 1 AS ORDINAL_POSITION, "
        "CASE WHEN p.\"notnull\" THEN 'NO' ELSE 'YES' END AS IS_NULLABLE "
        "FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
        "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND m.name LIKE ?1 ESCAPE '\\' AND p.name LIKE ?2 ESCAPE '\\' ORDER BY m.name, p.cid";
    return ExecuteCatalog(stmt, sql, {PatternArg(table, table_length), PatternArg(column, column_length)});
  });
}

// Type 0 (SQL_ALL_TYPES) returns the whole table; 2 returns NUMERIC, MONEY and CURRENCY; a type
// without a row gives an empty result. A new row needs all 19 values in the order of the column
// list.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT data_type) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // The types a client can declare, by ODBC type; dates and times are
    // written as #...# literals.
    static const std::string sql =
        "WITH t(TYPE_NAME, DATA_TYPE, COLUMN_SIZE, LITERAL_PREFIX, LITERAL_SUFFIX, CREATE_PARAMS, NULLABLE, "
        "CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE, FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME, "
        "MINIMUM_SCALE, MAXIMUM_SCALE, SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX, INTERVAL_PRECISION) AS ("
        "VALUES ('YESNO', -7, 1, NULL, NULL, NULL, 0, 0, 2, NULL, 0, NULL, 'YESNO', NULL, NULL, -7, NULL, NULL, NULL),"
        "('BIT', -7, 1, NULL, NULL, NULL, 0, 0, 2, NULL, 0, NULL, 'BIT', NULL, NULL, -7, NULL, NULL, NULL),"
        "('INTEGER', -5, 19, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'INTEGER', 0, 0, -5, NULL, 10, NULL),"
        "('COUNTER', -5, 19, NULL, NULL, NULL, 0, 0, 2, 0, 0, 1, 'COUNTER', 0, 0, -5, NULL, 10, NULL),"
        "('LONGBINARY', -4, 1073741823, 'X''', '''', NULL, 1, 0, 0, NULL, 0, NULL, 'LONGBINARY', NULL, NULL, -4, "
        "NULL, NULL, NULL),"
        "('VARBINARY', -3, 1000000000, 'X''', '''', 'max length', 1, 0, 2, NULL, 0, NULL, 'VARBINARY', NULL, NULL, -3, "
        "NULL, NULL, NULL),"
        "('BLOB', -3, 1000000000, 'X''', '''', NULL, 1, 1, 0, NULL, 0, NULL, 'BLOB', NULL, NULL, -3, NULL, NULL, "
        "NULL),"
        "('BINARY', -2, 255, 'X''', '''', 'length', 1, 0, 2, NULL, 0, NULL, 'BINARY', NULL, NULL, -2, NULL, NULL, "
        "NULL),"
        "('MEMO', -1, 1073741823, '''', '''', NULL, 1, 0, 3, NULL, 0, NULL, 'MEMO', NULL, NULL, -1, NULL, NULL, "
        "NULL),"
        "('NUMERIC', 2, 38, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 0, 0, 'NUMERIC', 0, 38, 2, NULL, 10, NULL),"
        "('MONEY', 2, 19, NULL, NULL, NULL, 1, 0, 2, 0, 1, 0, 'MONEY', 4, 4, 2, NULL, 10, NULL),"
        "('CURRENCY', 2, 19, NULL, NULL, NULL, 1, 0, 2, 0, 1, 0, 'CURRENCY', 4, 4, 2, NULL, 10, NULL),"
        "('DECIMAL', 3, 38, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 0, 0, 'DECIMAL', 0, 38, 3, NULL, 10, NULL),"
        "('DOUBLE', 8, 15, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'DOUBLE', NULL, NULL, 8, NULL, 10, NULL),"
        "('REAL', 8, 15, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'REAL', NULL, NULL, 8, NULL, 10, NULL),"
        "('TEXT', 12, 1000000000, '''', '''', 'max length', 1, 0, 3, NULL, 0, NULL, 'TEXT', NULL, NULL, 12, NULL, NULL, "
        "NULL),"
        "('VARCHAR', 12, 1000000000, '''', '''', 'max length', 1, 0, 3, NULL, 0, NULL, 'VARCHAR', NULL, NULL, 12, NULL, "
        "NULL, NULL),"
        "('DATE', 91, 10, '#', '#', NULL, 1, 0, 2, NULL, 0, NULL, 'DATE', NULL, NULL, 9, 1, NULL, NULL),"
        "('TIME', 92, 8, '#', '#', NULL, 1, 0, 2, NULL, 0, NULL, 'TIME', 0, 0, 9, 2, NULL, NULL),"
        "('DATETIME', 93, 29, '#', '#', NULL, 1, 0, 2, NULL, 0, NULL, 'DATETIME', 0, 9, 9, 3, NULL, NULL)) "
        "SELECT * FROM t WHERE CAST(?1 AS INTEGER) = 0 OR DATA_TYPE = CAST(?1 AS INTEGER) ORDER BY DATA_TYPE";
    // An ODBC 2 application asks for dates and times by their old numbers.
    SQLSMALLINT wanted = data_type;
    // SQL_DATE is 9, but the DATE row has 91 as its DATA_TYPE and 9 only as SQL_DATA_TYPE, which
    // the filter does not look at. Without these mappings such a request would find no rows.
    if (wanted == SQL_DATE) wanted = SQL_TYPE_DATE;
    if (wanted == SQL_TIME) wanted = SQL_TYPE_TIME;
    if (wanted == SQL_TIMESTAMP) wanted = SQL_TYPE_TIMESTAMP;
    // The number travels as a string, hence the CASTs in the query: SQLite does not treat the text
    // '12' as equal to the integer 12 when neither side has a column affinity.
    return ExecuteCatalog(stmt, sql, {std::to_string(wanted)});
  });
}

}  // extern "C"
