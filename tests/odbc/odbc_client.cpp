/*
 * Wraps the ODBC calls a test needs: the constructor makes the environment and connection handles,
 * Connect opens the database and adds a statement, and Exec, BindText and NewStatement work on
 * that statement. Return codes from connecting and executing go back to the caller, who fetches
 * the reason through Diag. One process-wide lock covers construction, connecting and destruction,
 * but not execution.
 */
#include "odbc_client.h"

#include <cstring>
#include <mutex>

namespace db_test {
namespace {

// The driver manager rewrites a process-wide buffer (its configuration
// path) while handles are allocated, connected and freed; clients in several
// threads take turns there, as the library's connection slots do.
std::mutex& LifecycleLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string AccessConnectionString(const std::string& path) {
  return "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=" + path + ";";
}

OdbcClient::OdbcClient() {
  std::lock_guard<std::mutex> turn(LifecycleLock());
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  // The version has to be set before a connection handle can be allocated on the environment.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

OdbcClient::~OdbcClient() {
  std::lock_guard<std::mutex> turn(LifecycleLock());
  // Children go before their parents: statement, connection, environment.
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

SQLRETURN OdbcClient::Connect(const std::string& connection_string) {
  SQLCHAR out[1024];
  SQLSMALLINT out_length = 0;
  std::lock_guard<std::mutex> turn(LifecycleLock());
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                  SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) {
    connected_ = true;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  return rc;
}

SQLRETURN OdbcClient::Exec(const std::string& sql) {
  return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

bool OdbcClient::NewStatement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  // Cleared first, so that a failed allocation cannot leave the destructor a handle already freed.
  stmt_ = SQL_NULL_HSTMT;
  return SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_) == SQL_SUCCESS;
}

void OdbcClient::BindText(SQLUSMALLINT number, const char* text, SQLLEN* indicator) {
  // ODBC keeps these addresses and reads them at execution, so text and indicator must live until
  // then. A null indicator means NUL-terminated text.
  SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                   const_cast<char*>(text), 0, indicator);
}

std::string OdbcClient::Diag(SQLSMALLINT type, SQLHANDLE handle) const {
  SQLCHAR state[6] = {0};
  SQLCHAR message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // A message cut to the buffer still counts as success; without a record the result is empty.
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) return "";
  return std::string(reinterpret_cast<char*>(state)) + ": " + reinterpret_cast<char*>(message);
}

}  // namespace db_test
