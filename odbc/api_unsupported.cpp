// Entry points the driver exports only to refuse: each records HYC00
// ("optional feature not implemented") on its handle and returns SQL_ERROR,
// so that a client calling one gets an answer instead of a missing symbol.
#include <mutex>

#include "handles.h"

using namespace db_odbc;

namespace {

// A literal with static storage, shared by the three helpers below so that statements, connections
// and descriptors refuse with the same words.
constexpr const char* kMessage = "Optional feature not implemented";

// Turns the raw handle into a Stmt and puts the refusal on the statement's own diagnostics. A
// handle that AsStmt does not accept gives SQL_INVALID_HANDLE with no record, because there is no
// object to hang one on.
SQLRETURN RefuseStmt(SQLHSTMT handle) {
  Stmt* stmt = AsStmt(handle);
  if (!stmt) return SQL_INVALID_HANDLE;
  // The lock belongs to the connection, so a refusal waits for other work that holds it on the
  // same connection. It has to come after the null check, since it is reached through stmt, and
  // before diag is touched.
  std::lock_guard<std::mutex> guard(stmt->dbc->lock);
  // Drops records left by an earlier call, so that the client finds just this refusal when it asks
  // for the diagnostics.
  stmt->diag.Clear();
  return stmt->diag.Error("HYC00", kMessage);
}

// Same steps as RefuseStmt, but the lock and the diagnostics are both on the connection itself.
SQLRETURN RefuseDbc(SQLHDBC handle) {
  Dbc* dbc = AsDbc(handle);
  if (!dbc) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(dbc->lock);
  dbc->diag.Clear();
  return dbc->diag.Error("HYC00", kMessage);
}

SQLRETURN RefuseDesc(SQLHDESC handle) {
  Desc* desc = AsDesc(handle);
  if (!desc) return SQL_INVALID_HANDLE;
  // A descriptor reaches the lock by way of its statement, so desc->stmt and its dbc must be alive
  // for as long as the descriptor can be used.
  std::lock_guard<std::mutex> guard(desc->stmt->dbc->lock);
  desc->diag.Clear();
  return desc->diag.Error("HYC00", kMessage);
}

}  // namespace

extern "C" {

// The parameters after the handle are unnamed here and below because they go unread: output
// buffers and length variables keep what the client had in them.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  return RefuseDbc(h);
}
SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT h, SQLSMALLINT) { return RefuseStmt(h); }
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                      SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) { return RefuseStmt(h); }
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                 SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) { return RefuseStmt(h); }
SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT h, SQLCHAR*, SQLSMALLINT) { return RefuseStmt(h); }
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                      SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLProcedures(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return RefuseStmt(h); }
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT h, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                    SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLUSMALLINT, SQLUSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return RefuseStmt(h);
}
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC) { return RefuseDesc(source); }
SQLRETURN SQL_API SQLGetDescField(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return RefuseDesc(h);
}
SQLRETURN SQL_API SQLGetDescRec(SQLHDESC h, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*) {
  return RefuseDesc(h);
}
SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) { return RefuseDesc(h); }
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT, SQLSMALLINT,
                                SQLPOINTER, SQLLEN*, SQLLEN*) {
  return RefuseDesc(h);
}

}  // extern "C"
