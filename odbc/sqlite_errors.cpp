/*
 * Picks a SQLSTATE from the SQLite result code, and from the message text where one code covers
 * several ODBC conditions.
 */
#include "sqlite_errors.h"

#include <sqlite3.h>

namespace db_odbc {

const char* SqlStateFor(int sqlite_rc, std::string_view message, bool while_preparing) {
  // The low byte is the primary code, so extended codes share its case: 2067 (a UNIQUE violation)
  // & 0xff is 19, SQLITE_CONSTRAINT.
  switch (sqlite_rc & 0xff) {
    case SQLITE_CONSTRAINT: return "23000";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "HYT00";
    case SQLITE_INTERRUPT: return "HY008";
    case SQLITE_NOMEM: return "HY001";
    case SQLITE_TOOBIG: return "22001";
    case SQLITE_MISMATCH:
      // The connection's Access arithmetic (access_functions.h) refuses a
      // division by zero as a mismatch of its own.
      if (message.find("Division by zero") != std::string_view::npos) return "22012";
      if (message.find("Numeric value out of range") != std::string_view::npos) return "22003";
      return "22018";
    case SQLITE_RANGE: return "07009";
    case SQLITE_ERROR:
      // rfind with position 0 matches only at the start of the message, unlike the find calls
      // below.
      if (message.rfind("Optional feature not implemented", 0) == 0) return "HYC00";
      if (message.rfind("Invalid argument", 0) == 0) return "22023";
      if (message.find("no such table") != std::string_view::npos) return "42S02";
      if (message.find("no such column") != std::string_view::npos) return "42S22";
      if (message.find("already exists") != std::string_view::npos) return "42S01";
      // Comes after the message tests, so a missing table is 42S02 even while preparing, and 42000
      // is left for the rest.
      if (while_preparing) return "42000";
      return "HY000";
    default: return "HY000";
  }
}

}  // namespace db_odbc
