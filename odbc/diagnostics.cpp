/*
 * Builds the diagnostic records of a handle and answers queries about them. Add stores each
 * message with the prefix already in front, so both readers hand it out unchanged. They take the
 * list as const, so reading neither clears a record nor alters the stored return code. Records are
 * asked for by number from 1, and text goes out through CopyOut, whose false result becomes
 * SQL_SUCCESS_WITH_INFO.
 */
#include "diagnostics.h"

#include <cstring>

#include "text_util.h"

namespace db_odbc {

namespace {
constexpr std::string_view kPrefix = "[db_utils][SQLite ODBC]";
}

void Diagnostics::Add(std::string_view sqlstate, std::string_view message, SQLINTEGER native) {
  DiagRecord r{};
  // At most five characters are taken, which leaves the sixth byte for the terminator; a longer
  // state is cut. The return code is not touched here, only Result sets it.
  size_t n = sqlstate.size() < 5 ? sqlstate.size() : 5;
  std::memcpy(r.sqlstate, sqlstate.data(), n);
  r.sqlstate[n] = '\0';
  r.native = native;
  r.message.reserve(kPrefix.size() + message.size());
  r.message.append(kPrefix).append(message);
  records_.push_back(std::move(r));
}

SQLRETURN GetDiagRec(const Diagnostics& diag, SQLSMALLINT rec_number, SQLCHAR* sqlstate, SQLINTEGER* native,
                     SQLCHAR* message, SQLSMALLINT buffer_length, SQLSMALLINT* text_length) {
  // Zero and negative numbers must go before the cast to size_t below: -1 would turn into a huge
  // index and come back as SQL_NO_DATA instead of SQL_ERROR.
  if (rec_number <= 0 || buffer_length < 0) return SQL_ERROR;
  const auto& recs = diag.records();
  if (static_cast<size_t>(rec_number) > recs.size()) return SQL_NO_DATA;
  const DiagRecord& r = recs[static_cast<size_t>(rec_number) - 1];
  if (sqlstate) std::memcpy(sqlstate, r.sqlstate, 6);
  if (native) *native = r.native;
  bool fits = CopyOut(r.message, message, buffer_length, text_length);
  return fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN GetDiagField(const Diagnostics& diag, SQLSMALLINT handle_type, SQLLEN row_count, SQLSMALLINT rec_number,
                       SQLSMALLINT diag_id, SQLPOINTER info, SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  // Header fields belong to the whole list, so they are answered before rec_number is looked at:
  // SQL_DIAG_NUMBER with rec_number 0 and no records gives 0 and SQL_SUCCESS.
  const auto& recs = diag.records();
  // Header fields.
  switch (diag_id) {
    case SQL_DIAG_NUMBER:
      if (info) *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(recs.size());
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      if (info) *static_cast<SQLRETURN*>(info) = diag.return_code();
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      if (info) *static_cast<SQLLEN*>(info) = row_count;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      if (info) *static_cast<SQLINTEGER*>(info) = 0;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      return CopyOut("", static_cast<SQLCHAR*>(info), buffer_length, string_length) ? SQL_SUCCESS
                                                                                     : SQL_SUCCESS_WITH_INFO;
    default:
      break;
  }
  if (rec_number <= 0) return SQL_ERROR;
  if (static_cast<size_t>(rec_number) > recs.size()) return SQL_NO_DATA;
  const DiagRecord& r = recs[static_cast<size_t>(rec_number) - 1];
  auto text = [&](std::string_view s) {
    return CopyOut(s, static_cast<SQLCHAR*>(info), buffer_length, string_length) ? SQL_SUCCESS
                                                                                  : SQL_SUCCESS_WITH_INFO;
  };
  switch (diag_id) {
    case SQL_DIAG_SQLSTATE:
      return text(r.sqlstate);
    case SQL_DIAG_NATIVE:
      if (info) *static_cast<SQLINTEGER*>(info) = r.native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return text(r.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // The origin follows from the first two characters of the state: IM001 gives "ODBC 3.0",
      // 42000 gives "ISO 9075".
      return text(std::strncmp(r.sqlstate, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return text("");
    case SQL_DIAG_COLUMN_NUMBER:
      if (info) *static_cast<SQLINTEGER*>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      // Stays SQL_ROW_NUMBER_UNKNOWN unless the record came in through AddRecord.
      if (info) *static_cast<SQLLEN*>(info) = r.row;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // namespace db_odbc
