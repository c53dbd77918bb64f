#include "frame/connection_slot.h"

#include <cstring>
#include <mutex>

#include "db_utils/odbc_driver.h"
#include "frame/text_buffer.h"

namespace db_utils {
namespace {

// unixODBC's driver manager keeps the path of its configuration in a buffer
// shared by the whole process and rewrites it while handles are allocated,
// connected and freed, so two slots opening or closing at once (the writer
// reaching a new day while a search or an account call connects) race on
// it. Opening and closing are rare next to statements: one at a time.
std::mutex& HandleLifecycleLock() {
  static std::mutex lock;
  return lock;
}

ConnectionSlot::Diagnostic FirstRecord(SQLSMALLINT type, SQLHANDLE handle) {
  ConnectionSlot::Diagnostic d;
  if (handle == SQL_NULL_HANDLE) return d;
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(type, handle, 1, reinterpret_cast<SQLCHAR*>(d.state), &native,
                               reinterpret_cast<SQLCHAR*>(d.message), sizeof d.message, &length);
  if (!SQL_SUCCEEDED(rc)) return ConnectionSlot::Diagnostic{};
  d.state[sizeof d.state - 1] = '\0';
  d.message[sizeof d.message - 1] = '\0';
  d.native = static_cast<int>(native);
  return d;
}

}  // namespace

int ConnectionSlot::Open(const char* databasePath) {
  Close();
  failure_ = Failure{};
  std::lock_guard<std::mutex> oneAtATime(HandleLifecycleLock());
  char connection[kStatementSize];
  if (databasePath == nullptr ||
      !FormatText(connection, sizeof connection, kConnectionFormat, databasePath)) {
    return Fail("compose the connection string");
  }
  // Handles are taken into locals and kept only on success, so Close never
  // sees a value the driver manager left behind after a failure.
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle) != SQL_SUCCESS) {
    return Fail("allocate the environment");
  }
  hEnv_ = handle;
  if (SQLSetEnvAttr(hEnv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                    SQL_IS_INTEGER) != SQL_SUCCESS) {
    return Fail("ask for ODBC 3", SQL_HANDLE_ENV, hEnv_);
  }
  handle = SQL_NULL_HANDLE;
  if (SQLAllocHandle(SQL_HANDLE_DBC, hEnv_, &handle) != SQL_SUCCESS) {
    return Fail("allocate the connection", SQL_HANDLE_ENV, hEnv_);
  }
  hDbc_ = handle;
  SQLCHAR completed[kStatementSize];
  SQLSMALLINT completedLength = 0;
  SQLRETURN rc = SQLDriverConnect(hDbc_, nullptr, reinterpret_cast<SQLCHAR*>(connection), SQL_NTS,
                                  completed, sizeof completed, &completedLength,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return Fail("connect", SQL_HANDLE_DBC, hDbc_);
  connected_ = true;
  handle = SQL_NULL_HANDLE;
  if (SQLAllocHandle(SQL_HANDLE_STMT, hDbc_, &handle) != SQL_SUCCESS) {
    return Fail("allocate the statement", SQL_HANDLE_DBC, hDbc_);
  }
  hStmt_ = handle;
  return 1;
}

int ConnectionSlot::Fail(const char* step, SQLSMALLINT handleType, SQLHANDLE handle) {
  Note(step, handleType, handle);
  Release();
  return 0;
}

void ConnectionSlot::Note(const char* step, SQLSMALLINT handleType, SQLHANDLE handle) {
  // Read only on failure; the record is what the operator needs to see.
  failure_.step = step;
  failure_.diagnostic = FirstRecord(handleType, handle);
}

int ConnectionSlot::Prepare(void* row, std::size_t rowSize, SQLLEN* indicators,
                            const TableBinding& table) {
  if (hStmt_ == SQL_NULL_HSTMT) return 0;
  auto* base = static_cast<unsigned char*>(row);
  for (std::size_t i = 0; i < table.count; ++i) {
    const ColumnBinding& c = table.columns[i];
    // Results are not examined: a missing column shows in the probe.
    SQLBindCol(hStmt_, c.column, c.targetType, base + c.offset, c.bufferLength, &indicators[i]);
  }
  row_ = row;
  rowSize_ = rowSize;
  if (Execute(table.probe) != SQL_SUCCESS) {
    Note("probe", SQL_HANDLE_STMT, hStmt_);
    return 0;
  }
  CloseCursor();
  return 1;
}

int ConnectionSlot::Close() {
  if (hEnv_ == SQL_NULL_HENV && hDbc_ == SQL_NULL_HDBC && hStmt_ == SQL_NULL_HSTMT) {
    row_ = nullptr;
    rowSize_ = 0;
    return 1;
  }
  std::lock_guard<std::mutex> oneAtATime(HandleLifecycleLock());
  return Release() ? 1 : 0;
}

bool ConnectionSlot::Release() {
  bool clean = true;
  if (hStmt_ != SQL_NULL_HSTMT) {
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt_);
    hStmt_ = SQL_NULL_HSTMT;
  }
  if (hDbc_ != SQL_NULL_HDBC) {
    // Also after a failed connect, whose disconnect answers "not open":
    // only a connected slot's answer counts.
    SQLRETURN rc = SQLDisconnect(hDbc_);
    clean = rc == SQL_SUCCESS || !connected_;
    SQLFreeHandle(SQL_HANDLE_DBC, hDbc_);
    hDbc_ = SQL_NULL_HDBC;
  }
  if (hEnv_ != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, hEnv_);
    hEnv_ = SQL_NULL_HENV;
  }
  connected_ = false;
  parameterRows_ = 1;
  parameterStatus_ = nullptr;
  row_ = nullptr;
  rowSize_ = 0;
  return clean;
}

SQLRETURN ConnectionSlot::Execute(const char* statement) {
  if (hStmt_ == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  if (parameterRows_ != 1 && !SetParameterRows(1, nullptr)) return SQL_ERROR;
  return SQLExecDirect(hStmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
}

SQLRETURN ConnectionSlot::Fetch() {
  if (hStmt_ == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  if (row_ != nullptr) std::memset(row_, 0, rowSize_);
  return SQLFetch(hStmt_);
}

SQLRETURN ConnectionSlot::BindText(SQLUSMALLINT number, const char* text, SQLLEN* indicator) {
  if (hStmt_ == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  *indicator = SQL_NTS;
  SQLULEN size = std::strlen(text);
  return SQLBindParameter(hStmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          size == 0 ? 1 : size, 0, const_cast<char*>(text), 0, indicator);
}

SQLRETURN ConnectionSlot::BindTextArray(SQLUSMALLINT number, const char* texts, SQLLEN stride,
                                        SQLLEN* indicators, SQLULEN rows) {
  if (hStmt_ == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  for (SQLULEN i = 0; i < rows; ++i) indicators[i] = SQL_NTS;
  return SQLBindParameter(hStmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          static_cast<SQLULEN>(stride - 1), 0, const_cast<char*>(texts), stride,
                          indicators);
}

bool ConnectionSlot::SetParameterRows(SQLULEN rows, SQLUSMALLINT* status) {
  if (rows == parameterRows_ && status == parameterStatus_) return true;
  if (SQLSetStmtAttr(hStmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0) != SQL_SUCCESS ||
      SQLSetStmtAttr(hStmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0) !=
          SQL_SUCCESS) {
    return false;
  }
  parameterRows_ = rows;
  parameterStatus_ = status;
  return true;
}

SQLRETURN ConnectionSlot::ExecuteRows(const char* statement, SQLULEN rows, SQLUSMALLINT* status) {
  if (hStmt_ == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  if (!SetParameterRows(rows, status)) return SQL_ERROR;
  // The attributes stay until another statement needs single values: setting
  // them would clear the diagnostics that OfRow reads.
  return SQLExecDirect(hStmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
}

bool ConnectionSlot::BeginTransactions() {
  if (hDbc_ == SQL_NULL_HDBC) return false;
  return SQLSetConnectAttr(hDbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                           SQL_IS_UINTEGER) == SQL_SUCCESS;
}

bool ConnectionSlot::Commit() {
  if (hDbc_ == SQL_NULL_HDBC) return false;
  return SQLEndTran(SQL_HANDLE_DBC, hDbc_, SQL_COMMIT) == SQL_SUCCESS;
}

bool ConnectionSlot::Rollback() {
  if (hDbc_ == SQL_NULL_HDBC) return false;
  return SQLEndTran(SQL_HANDLE_DBC, hDbc_, SQL_ROLLBACK) == SQL_SUCCESS;
}

ConnectionSlot::Transaction ConnectionSlot::TransactionState() const {
  if (hDbc_ == SQL_NULL_HDBC) return Transaction::kNone;
  SQLUINTEGER open = SQL_FALSE;
  if (SQLGetConnectAttr(hDbc_, SQL_ATTR_DBU_TRANSACTION_OPEN, &open, SQL_IS_UINTEGER, nullptr) !=
      SQL_SUCCESS) {
    return Transaction::kUnknown;
  }
  return open == SQL_TRUE ? Transaction::kOpen : Transaction::kNone;
}

bool ConnectionSlot::Diagnostic::RefusedValue() const {
  return state[0] == '2' && (state[1] == '2' || state[1] == '3');
}

bool ConnectionSlot::Diagnostic::OutcomeUnknown() const {
  // SQLite fails a commit after its frames are in the log only while it
  // syncs the log or adds the frames to the log's index: with an I/O error
  // or for want of memory.
  // The driver's native code is the engine's result code
  // (db_utils/odbc_driver.h); its primary part is the low byte.
  constexpr int kIoError = 10;   // SQLITE_IOERR
  constexpr int kNoMemory = 7;   // SQLITE_NOMEM
  switch (native & 0xFF) {
    case kIoError:
    case kNoMemory:
      return true;
    case 0:  // no engine code: only a general error (or none) leaves it open
      return state[0] == '\0' || std::strcmp(state, "HY000") == 0 ||
             std::strcmp(state, "HY001") == 0;
    default:
      return false;
  }
}

ConnectionSlot::Diagnostic ConnectionSlot::OfStatement() const {
  return FirstRecord(SQL_HANDLE_STMT, hStmt_);
}

ConnectionSlot::Diagnostic ConnectionSlot::OfRow(SQLULEN row) const {
  if (hStmt_ == SQL_NULL_HSTMT) return Diagnostic{};
  for (SQLSMALLINT record = 1;; ++record) {
    SQLLEN number = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, hStmt_, record, SQL_DIAG_ROW_NUMBER, &number,
                                       0, nullptr))) {
      return Diagnostic{};
    }
    if (number != static_cast<SQLLEN>(row + 1)) continue;
    Diagnostic d;
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, hStmt_, record,
                                     reinterpret_cast<SQLCHAR*>(d.state), &native,
                                     reinterpret_cast<SQLCHAR*>(d.message), sizeof d.message,
                                     &length))) {
      return Diagnostic{};
    }
    d.state[sizeof d.state - 1] = '\0';
    d.message[sizeof d.message - 1] = '\0';
    return d;
  }
}

ConnectionSlot::Diagnostic ConnectionSlot::OfConnection() const {
  return FirstRecord(SQL_HANDLE_DBC, hDbc_);
}

void ConnectionSlot::CloseCursor() {
  if (hStmt_ != SQL_NULL_HSTMT) SQLCloseCursor(hStmt_);
}

}  // namespace db_utils
