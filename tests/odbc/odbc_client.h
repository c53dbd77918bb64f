// A small ODBC client for the driver tests: environment, connection and
// statement handles through the driver manager, as the library uses them.
//
// Thread-safety: one OdbcClient per thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace db_test {

// The connection string the library sends for a database file.
std::string AccessConnectionString(const std::string& path);

class OdbcClient {
 public:
  OdbcClient();
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  // SQLDriverConnect with the given string; on success allocates hstmt.
  SQLRETURN Connect(const std::string& connection_string);
  SQLRETURN Exec(const std::string& sql);
  // Frees the statement handle and allocates a new one on the connection.
  bool NewStatement();
  // Binds a NUL-terminated character parameter (indicator SQL_NTS).
  void BindText(SQLUSMALLINT number, const char* text, SQLLEN* indicator = nullptr);

  // First diagnostic record of a handle: "SQLSTATE: message".
  std::string Diag(SQLSMALLINT type, SQLHANDLE handle) const;
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, stmt_); }
  std::string DbcDiag() const { return Diag(SQL_HANDLE_DBC, dbc_); }
  std::string StmtState() const { return StmtDiag().substr(0, 5); }

  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }
  SQLHSTMT stmt() const { return stmt_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

}  // namespace db_test
