#include "library/driver_check.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>

#include <fmt/format.h>

#include "frame/connection_slot.h"

namespace dbutil {
namespace {

// Frees an ODBC handle at scope end.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// A database path that names nothing: below a file, not a folder.
constexpr const char* kNoDatabase = "/dev/null/dbutil-driver-check.mdb";

}  // namespace

std::optional<std::string> DriverProblem() {
  Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (env.get() == SQL_NULL_HANDLE) {
    return std::string("the ODBC driver manager (unixODBC) cannot be used: it gave no "
                       "environment handle");
  }
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Handle dbc(SQL_HANDLE_DBC, env.get());
  if (dbc.get() == SQL_NULL_HANDLE) return std::nullopt;  // told by the store that needs it
  char connection[1024];
  std::snprintf(connection, sizeof connection, db_utils::ConnectionSlot::kConnectionFormat,
                kNoDatabase);
  const SQLRETURN rc = SQLDriverConnect(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(connection),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) {
    SQLDisconnect(dbc.get());
    return std::nullopt;
  }
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_DBC, dbc.get(), 1, state, &native, message, sizeof message, &length);
  const std::string sqlState(reinterpret_cast<const char*>(state));
  const std::string text(reinterpret_cast<const char*>(message));
  // Class IM, or a record of the driver manager itself (unixODBC tells a
  // driver library it cannot load as 01000): it did not reach the driver.
  // Any other answer came from the driver, which refused the path, as it
  // should.
  if (sqlState.rfind("IM", 0) != 0 && text.find("[Driver Manager]") == std::string::npos) {
    return std::nullopt;
  }
  return fmt::format(
      "the ODBC driver \"{}\" is not registered with unixODBC, or cannot be loaded ([{}] {}); "
      "install the package that registers it, or set ODBCSYSINI to the folder of an "
      "odbcinst.ini that names it",
      db_utils::ConnectionSlot::kDriverName, sqlState, text);
}

}  // namespace dbutil
