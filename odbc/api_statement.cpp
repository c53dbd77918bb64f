// Statement entry points: prepare/execute, bindings, fetch, result
// description, catalog functions.
#include <cstring>
#include <mutex>
#include <string>

#include "api_guard.h"
#include "conversions.h"
#include "dialect.h"
#include "execution.h"
#include "handles.h"
#include "parameter_types.h"
#include "text_util.h"

using namespace db_odbc;

namespace {

// Carries a statement through its life: SQL text is prepared or executed directly, buffers are
// bound to columns and parameters, rows are fetched, and the result is described. The entry points
// check their arguments and leave execution, fetching and conversion to shared functions such as
// ExecuteDirect, FetchRow and ReadColumn. They all meet in the Stmt, whose compiled SQLite
// statement, bindings, cursor state and pending data outlast the single call. Column and parameter
// numbers count from 1 in ODBC, and are turned into indexes from 0 for SQLite's columns and for
// the binding vectors.
struct ColumnInfo {
  std::string name;
  DeclaredType type;
};

// Expects an index already checked by NeedColumns, which also guarantees that the compiled
// statement exists.
ColumnInfo DescribeColumn(Stmt* stmt, int index) {
  ColumnInfo info;
  const char* name = sqlite3_column_name(stmt->compiled, index);
  // SQLite returns null for the name when it runs out of memory, and a std::string must not be
  // built from null.
  info.name = name ? name : "";
  // The last argument says whether the statement stands on a row, either one waiting to be fetched
  // or the current one. SQLite's column values are defined only in that case.
  info.type = ColumnType(stmt, index, stmt->row_pending || stmt->row_current);
  return info;
}

// Shared gate for calls that take a result column number. With three columns, 3 becomes index 2,
// while 0 and 4 give 07009; a statement without a result set has a count of 0, so every number is
// refused. The index is written only on success.
SQLRETURN NeedColumns(Stmt* stmt, SQLUSMALLINT column, int* index) {
  if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
  int count = sqlite3_column_count(stmt->compiled);
  if (column < 1 || column > count) return stmt->diag.Error("07009", "Invalid descriptor index");
  *index = column - 1;
  return SQL_SUCCESS;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (text == nullptr) return stmt->diag.Error("HY009", "Invalid use of null pointer");
    // The old cursor is closed before the statement is compiled anew. The null check comes first,
    // so a call refused for missing text leaves an open cursor as it was.
    CloseCursor(stmt, false);
    return PrepareStatement(stmt, InputText(text, length), false);
  });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
  return OnStatement(handle, [&](Stmt* stmt) { return ExecutePrepared(stmt); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (text == nullptr) return stmt->diag.Error("HY009", "Invalid use of null pointer");
    // SQL_NTS is itself a negative number, so it has to be recognised before the test for negative
    // lengths. In this case the text runs to its terminating null.
    if (length == SQL_NTS) return ExecuteDirect(stmt, reinterpret_cast<const char*>(text));
    if (length < 0) return stmt->diag.Error("HY090", "Invalid string or buffer length");
    // With an explicit length the view covers exactly that many bytes, so the text needs no
    // terminator.
    return ExecuteDirect(stmt, std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
  });
}

// Shows the translated SQL without preparing or running it, so it needs a connection but no
// statement. A translation that fails supplies its own SQLSTATE and message, and nothing is copied
// out.
SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* in_text, SQLINTEGER in_length, SQLCHAR* out_text,
                               SQLINTEGER capacity, SQLINTEGER* out_length) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (in_text == nullptr) return dbc->diag.Error("HY009", "Invalid use of null pointer");
    Translation native = TranslateAccessSql(InputText(in_text, in_length));
    if (!native.ok()) return dbc->diag.Error(native.sqlstate, native.message);
    return dbc->diag.TextResult(CopyOut(native.sql, out_text, capacity, out_length));
  });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // Column 0 is the bookmark column in ODBC. Refusing it here also keeps the subtraction below
    // from wrapping round to a huge index.
    if (column == 0) return stmt->diag.Error("07009", "Invalid descriptor index (bookmarks are not supported)");
    if (buffer_length < 0) return stmt->diag.Error("HY090", "Invalid string or buffer length");
    size_t index = column - 1u;
    // Two null pointers mean unbind. This comes before the type check, so the C type does not
    // matter when unbinding, and a column beyond the vector is already unbound. A null target with
    // an indicator is still recorded as a binding.
    if (target == nullptr && indicator == nullptr) {
      if (index < stmt->columns.size()) stmt->columns[index] = ColumnBinding{};
      return SQL_SUCCESS;
    }
    if (!IsSupportedCType(c_type)) return stmt->diag.Error("HY003", "Invalid application buffer type");
    // Columns may be bound in any order and before anything is prepared: binding column 5 first
    // makes the vector five long, with default entries for columns 1 to 4.
    if (index >= stmt->columns.size()) stmt->columns.resize(index + 1);
    // The binding keeps the application's addresses, not their contents, so the buffers must stay
    // valid until the column is unbound or bound again.
    stmt->columns[index] = ColumnBinding{true, c_type, target, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

// The column size and decimal digits arguments are unnamed and have no effect. The number is not
// compared with the markers in the SQL, since binding may come before preparing.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN, SQLSMALLINT, SQLPOINTER value,
                                   SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (number == 0) return stmt->diag.Error("07009", "Invalid descriptor index");
    if (io_type != SQL_PARAM_INPUT) return stmt->diag.Error("HYC00", "Optional feature not implemented (output parameters)");
    if (!IsSupportedCType(c_type)) return stmt->diag.Error("HY003", "Invalid application buffer type");
    size_t index = number - 1u;
    if (index >= stmt->params.size()) stmt->params.resize(index + 1);
    // The value and indicator addresses are stored, and what they point to is not read during this
    // call. A second binding of the same number replaces the first.
    stmt->params[index] = ParameterBinding{true, c_type, sql_type, value, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
    // SQLite returns the highest parameter number here. For plain ? markers this is their count,
    // but a lone ?5 gives 5.
    if (count) *count = static_cast<SQLSMALLINT>(sqlite3_bind_parameter_count(stmt->compiled));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* data_type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
    if (number < 1 || number > sqlite3_bind_parameter_count(stmt->compiled)) {
      return stmt->diag.Error("07009", "Invalid descriptor index");
    }
    // A marker that no column's type describes takes text, which every
    // column accepts.
    std::optional<DeclaredType> type = ParameterColumnType(stmt->dbc->db, stmt->sql, number);
    const DeclaredType described = type ? *type : TypeOfStorageClass(SQLITE_TEXT);
    if (data_type) *data_type = described.sql_type;
    if (size) *size = described.column_size;
    if (digits) *digits = described.decimal_digits;
    if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
    return SQL_SUCCESS;
  });
}

// Together with SQLPutData this serves parameters supplied at execution: after SQL_NEED_DATA the
// application calls SQLParamData for the token of the next value, sends it with one or more
// SQLPutData calls, and calls SQLParamData again until none is left.
SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* token) {
  return OnStatement(handle, [&](Stmt* stmt) { return NextPendingValue(stmt, token); });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  return OnStatement(handle, [&](Stmt* stmt) { return PutPendingValue(stmt, data, length); });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
  return OnStatement(handle, [&](Stmt* stmt) { return FetchRow(stmt); });
}

// The offset argument is unnamed because it has no meaning for SQL_FETCH_NEXT, the one orientation
// accepted; the rest is the same as SQLFetch.
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (orientation != SQL_FETCH_NEXT) return stmt->diag.Error("HY106", "Fetch type out of range (forward-only cursor)");
    return FetchRow(stmt);
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  // The flag is true only here; the other callers in these entry points pass false because for
  // them closing is a side step. ODBC makes this call an error when no cursor is open.
  return OnStatement(handle, [&](Stmt* stmt) { return CloseCursor(stmt, true); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // A statement has at most one result, so asking for the next one ends the current one and
    // reports SQL_NO_DATA.
    CloseCursor(stmt, false);
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  // Nothing runs asynchronously; a statement waiting for data at execution
  // stops waiting.
  return OnStatement(handle, [&](Stmt* stmt) {
    // The three fields describe one waiting state and are reset together: the flag, the values
    // collected so far, and the position among them, where -1 means none. Bindings and the
    // compiled statement are kept.
    stmt->need_data = false;
    stmt->pending.clear();
    stmt->pending_current = -1;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // Copies the count kept in the statement; SQLite is not asked again, so statements run later
    // on the same connection do not change the answer.
    if (count) *count = stmt->row_count;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
    // Available as soon as the statement is prepared. Zero means that it returns no result set.
    if (count) *count = static_cast<SQLSMALLINT>(sqlite3_column_count(stmt->compiled));
    return SQL_SUCCESS;
  });
}

// Each output pointer is optional. The numeric results are written before the name is copied, so
// they are filled in even when the name does not fit its buffer.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT capacity,
                                 SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                 SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    int index = 0;
    SQLRETURN rc = NeedColumns(stmt, column, &index);
    if (rc != SQL_SUCCESS) return rc;
    ColumnInfo info = DescribeColumn(stmt, index);
    if (data_type) *data_type = info.type.sql_type;
    if (column_size) *column_size = info.type.column_size;
    if (decimal_digits) *decimal_digits = info.type.decimal_digits;
    if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
    return stmt->diag.TextResult(CopyOut(info.name, name, capacity, name_length));
  });
}

// Text fields go to text and text_length, numeric ones to number; the unused group is left
// untouched.
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                  SQLSMALLINT capacity, SQLSMALLINT* text_length, SQLLEN* number) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // The count belongs to the whole result, so it is answered before the column number is
    // checked, and also works for a statement with no columns.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
      if (stmt->compiled == nullptr) return stmt->diag.Error("HY010", "Function sequence error: no statement prepared");
      if (number) *number = sqlite3_column_count(stmt->compiled);
      return SQL_SUCCESS;
    }
    int index = 0;
    SQLRETURN rc = NeedColumns(stmt, column, &index);
    if (rc != SQL_SUCCESS) return rc;
    ColumnInfo info = DescribeColumn(stmt, index);
    // SQLite's name functions return null for a column that is computed rather than read from a
    // table, so null is turned into empty text here.
    auto put_text = [&](const char* s) {
      return stmt->diag.TextResult(CopyOut(s ? s : "", static_cast<SQLCHAR*>(text), capacity, text_length));
    };
    auto put_number = [&](SQLLEN v) {
      if (number) *number = v;
      return SQL_SUCCESS;
    };
    switch (field) {
      case SQL_DESC_NAME:
      case SQL_DESC_LABEL:
      case SQL_COLUMN_NAME:
        return put_text(info.name.c_str());
      case SQL_DESC_BASE_COLUMN_NAME:
        // The name in the table, which differs from the result name under an alias: for SELECT a
        // AS b this is a, while SQL_DESC_NAME gives b.
        return put_text(sqlite3_column_origin_name(stmt->compiled, index));
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_BASE_TABLE_NAME:
        return put_text(sqlite3_column_table_name(stmt->compiled, index));
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_LOCAL_TYPE_NAME:
        return put_text(info.type.type_name.c_str());
      case SQL_DESC_CATALOG_NAME:
      case SQL_DESC_SCHEMA_NAME:
        return put_text("");
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX: {
        // Dates and times use # on both sides, the form of Access SQL. Character data uses ' on
        // both sides, whereas binary data differs between prefix and suffix, as in X'0A', so only
        // there is the field examined.
        const bool dated = info.type.kind == ValueKind::kTimestamp || info.type.kind == ValueKind::kDate ||
                           info.type.kind == ValueKind::kTime;
        if (info.type.kind == ValueKind::kBinary) return put_text(field == SQL_DESC_LITERAL_PREFIX ? "X'" : "'");
        return put_text(info.type.IsCharacter() ? "'" : (dated ? "#" : ""));
      }
      case SQL_DESC_TYPE:
        // The verbose type of a date or time is SQL_DATETIME.
        if (info.type.kind == ValueKind::kTimestamp || info.type.kind == ValueKind::kDate ||
            info.type.kind == ValueKind::kTime) {
          return put_number(SQL_DATETIME);
        }
        return put_number(info.type.sql_type);
      case SQL_DESC_CONCISE_TYPE:
        // The concise type keeps the exact kind, such as SQL_TYPE_TIMESTAMP, where the verbose
        // type above says only SQL_DATETIME.
        return put_number(info.type.sql_type);
      case SQL_DESC_LENGTH:
      case SQL_DESC_PRECISION:
      case SQL_COLUMN_LENGTH:
      case SQL_COLUMN_PRECISION:
        // For a timestamp ODBC defines this precision as the digits of the fractional seconds. The
        // other three fields, including the older SQL_COLUMN_PRECISION, still give the full column
        // size.
        if (field == SQL_DESC_PRECISION && info.type.kind == ValueKind::kTimestamp) {
          return put_number(info.type.decimal_digits);
        }
        return put_number(static_cast<SQLLEN>(info.type.column_size));
      case SQL_DESC_OCTET_LENGTH:
        return put_number(info.type.OctetLength());
      case SQL_DESC_DISPLAY_SIZE:
        return put_number(info.type.DisplaySize());
      case SQL_DESC_SCALE:
      case SQL_COLUMN_SCALE:
        return put_number(info.type.decimal_digits);
      case SQL_DESC_NULLABLE:
      case SQL_COLUMN_NULLABLE:
        return put_number(SQL_NULLABLE_UNKNOWN);
      case SQL_DESC_UNSIGNED:
        // ODBC asks for SQL_TRUE on types that are not numeric, so text, binary and dates land
        // there; the three numeric kinds are signed.
        return put_number(info.type.kind == ValueKind::kInteger || info.type.kind == ValueKind::kDouble ||
                                  info.type.kind == ValueKind::kDecimal
                              ? SQL_FALSE
                              : SQL_TRUE);
      case SQL_DESC_AUTO_UNIQUE_VALUE:
        return put_number(SQL_FALSE);
      case SQL_DESC_FIXED_PREC_SCALE:
        // A fixed precision and scale is the mark of a money type, recognised here as a decimal
        // with 19 digits, 4 of them after the point. A decimal of any other shape gives SQL_FALSE.
        return put_number(info.type.kind == ValueKind::kDecimal && info.type.column_size == 19 &&
                                  info.type.decimal_digits == 4
                              ? SQL_TRUE
                              : SQL_FALSE);
      case SQL_DESC_CASE_SENSITIVE:
        return put_number(SQL_FALSE);
      case SQL_DESC_SEARCHABLE:
        return put_number(SQL_PRED_SEARCHABLE);
      case SQL_DESC_UPDATABLE:
        return put_number(SQL_ATTR_READWRITE_UNKNOWN);
      case SQL_DESC_NUM_PREC_RADIX:
        // Radix 10 says that numeric precision is counted in decimal digits; ODBC uses 0 for types
        // that are not numeric.
        return put_number(info.type.kind == ValueKind::kInteger || info.type.kind == ValueKind::kDouble ||
                                  info.type.kind == ValueKind::kDecimal
                              ? 10
                              : 0);
      case SQL_DESC_UNNAMED:
        return put_number(info.name.empty() ? SQL_UNNAMED : SQL_NAMED);
      default:
        return stmt->diag.Error("HY091", "Invalid descriptor field identifier");
    }
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // An open cursor is not enough: before the first fetch it has no current row whose values
    // could be read.
    if (stmt->state != Stmt::State::kCursor || !stmt->row_current) {
      return stmt->diag.Error("24000", "Invalid cursor state: no current row");
    }
    int index = 0;
    SQLRETURN rc = NeedColumns(stmt, column, &index);
    if (rc != SQL_SUCCESS) return rc;
    if (buffer_length < 0) return stmt->diag.Error("HY090", "Invalid string or buffer length");
    if (!IsSupportedCType(c_type)) return stmt->diag.Error("HY003", "Invalid application buffer type");
    // Repeated calls for the same column keep the state, so a long value can be read in pieces.
    // Another column starts afresh: after part of column 2 and then column 3, a return to column 2
    // begins at its start.
    if (stmt->get_data.column != column) stmt->get_data = GetDataState{column, 0, false};
    // The row check above has established that there is a current row, so ColumnType is given true
    // directly. ReadColumn receives the address of get_data in order to carry the progress from
    // one call to the next.
    return ReadColumn(stmt->compiled, index, ColumnType(stmt, index, true), c_type, target, buffer_length, indicator,
                      &stmt->get_data, stmt->diag);
  });
}

}  // extern "C"
