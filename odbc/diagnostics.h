// Diagnostic records of one ODBC handle, read back by SQLGetDiagRec and
// SQLGetDiagField. Every API call on a handle (other than the diagnostic
// calls themselves) starts by clearing them.
//
// Thread-safety: not synchronised; the owning handle's lock guards it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

namespace db_odbc {

struct DiagRecord {
  char sqlstate[6];
  SQLINTEGER native;
  std::string message;
  SQLLEN row = SQL_ROW_NUMBER_UNKNOWN;  // the row of a parameter array it is about
};

class Diagnostics {
 public:
  void Clear() {
    records_.clear();
    return_code_ = SQL_SUCCESS;
  }
  // Adds a record; the message gets the driver's prefix.
  void Add(std::string_view sqlstate, std::string_view message, SQLINTEGER native = 0);

  // Adds a copy of a record (already prefixed) about row `row` (from 1) of
  // a parameter array.
  void AddRecord(const DiagRecord& record, SQLLEN row) {
    records_.push_back(record);
    records_.back().row = row;
  }

  // Records the result of the call for SQL_DIAG_RETURNCODE, and returns it.
  SQLRETURN Result(SQLRETURN rc) {
    return_code_ = rc;
    return rc;
  }
  // Shortcuts: add a record and return SQL_ERROR / SQL_SUCCESS_WITH_INFO.
  SQLRETURN Error(std::string_view sqlstate, std::string_view message, SQLINTEGER native = 0) {
    Add(sqlstate, message, native);
    return Result(SQL_ERROR);
  }
  SQLRETURN Warning(std::string_view sqlstate, std::string_view message) {
    Add(sqlstate, message);
    return Result(SQL_SUCCESS_WITH_INFO);
  }
  // The result of copying text into a caller's buffer: 01004 when it did not fit.
  SQLRETURN TextResult(bool fits) {
    return fits ? SQL_SUCCESS : Warning("01004", "String data, right truncated");
  }

  const std::vector<DiagRecord>& records() const { return records_; }
  SQLRETURN return_code() const { return return_code_; }

 private:
  std::vector<DiagRecord> records_;
  SQLRETURN return_code_ = SQL_SUCCESS;
};

// SQLGetDiagRec / SQLGetDiagField over a record list; row_count feeds
// SQL_DIAG_ROW_COUNT for statement handles.
SQLRETURN GetDiagRec(const Diagnostics& diag, SQLSMALLINT rec_number, SQLCHAR* sqlstate, SQLINTEGER* native,
                     SQLCHAR* message, SQLSMALLINT buffer_length, SQLSMALLINT* text_length);
SQLRETURN GetDiagField(const Diagnostics& diag, SQLSMALLINT handle_type, SQLLEN row_count, SQLSMALLINT rec_number,
                       SQLSMALLINT diag_id, SQLPOINTER info, SQLSMALLINT buffer_length, SQLSMALLINT* string_length);

}  // namespace db_odbc
