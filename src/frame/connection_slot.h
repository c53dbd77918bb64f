// A connection slot: ODBC environment, connection and statement handles on
// one database file, with the store's result columns bound to a row buffer.
//
// Every store reaches its files the same way: Open the slot on a file,
// Prepare it (bind the columns by number, run the probe statement that checks
// the table), run statements on stmt(), then Close. The bindings stay in
// force on the statement handle for every later statement of the slot, so
// "SELECT *" lands its leading columns in the row buffer.
//
// States: closed (three null handles) -> open -> prepared -> closed.
//
// Thread-safety: a slot is used by one thread at a time; several slots (in
// several threads) may be connected to the same file at once.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string_view>

#include "frame/row_bindings.h"

namespace db_utils {

class ConnectionSlot {
 public:
  // The text the driver manager resolves to the Access-compatible driver;
  // it is passed unchanged.
  static constexpr const char* kConnectionFormat =
      "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=%s;";
  // The driver's name in that text, as diagnostics quote it.
  static constexpr const char* kDriverName = "Microsoft Access Driver (*.mdb)";

  ConnectionSlot() = default;
  ~ConnectionSlot() { Close(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // 1 when connected with a statement handle; 0 otherwise, the slot closed.
  // Opening never creates a database file.
  int Open(const char* databasePath);

  // Binds the table's columns to row (whose layout the table describes) and
  // runs its probe statement. 1 on success; 0 with the slot left open.
  int Prepare(void* row, std::size_t rowSize, SQLLEN* indicators, const TableBinding& table);

  // Frees whatever is allocated; harmless on a closed slot. 1, unless the
  // driver reported a failure as it disconnected (a sync at close that
  // failed: what the connection committed may not be on disk), then 0.
  // The slot is closed either way.
  int Close();

  bool IsOpen() const { return hStmt_ != SQL_NULL_HSTMT; }
  SQLHSTMT stmt() const { return hStmt_; }

  // SQLExecDirect on the slot's statement. Only SQL_SUCCESS counts as success.
  SQLRETURN Execute(const char* statement);

  // SQLFetch into the bound row. The row is cleared first, so a NULL column
  // never repeats the previous row's value.
  SQLRETURN Fetch();

  // Binds a NUL-terminated text as input parameter `number` (from 1). The
  // text and the indicator must stay valid until the statement has run.
  SQLRETURN BindText(SQLUSMALLINT number, const char* text, SQLLEN* indicator);

  // Parameter arrays: binds `rows` NUL-terminated texts, each `stride` bytes
  // after the one before, as input parameter `number`, with one indicator
  // word a row; ExecuteRows then runs the statement once per row and leaves
  // each row's outcome in status (SQL_PARAM_SUCCESS, _ERROR or _UNUSED).
  // The texts, indicators and status must stay valid until it has run.
  SQLRETURN BindTextArray(SQLUSMALLINT number, const char* texts, SQLLEN stride, SQLLEN* indicators,
                          SQLULEN rows);
  SQLRETURN ExecuteRows(const char* statement, SQLULEN rows, SQLUSMALLINT* status);

  // Releases the cursor of the last statement (bindings stay).
  void CloseCursor();

  // Manual commit for a run of statements: after BeginTransactions every
  // statement waits for Commit, which makes them durable together, or for
  // Rollback, which undoes them. A slot closed with statements not yet
  // committed loses them.
  bool BeginTransactions();
  bool Commit();
  bool Rollback();

  // Whether the driver still holds the slot's transaction open: after a
  // failed statement the database engine may have rolled it back by itself,
  // taking the earlier statements with it. Asked through the driver's own
  // connection attribute (db_utils/odbc_driver.h).
  enum class Transaction { kOpen, kNone, kUnknown };  // kUnknown: the driver cannot tell
  Transaction TransactionState() const;

  // The first diagnostic record of the last failed call on the statement
  // (OfStatement) or on the connection (OfConnection, e.g. Commit): the
  // SQLSTATE and the driver's message, cut to their buffers. Empty texts
  // when there is none.
  struct Diagnostic {
    char state[6] = {};
    char message[256] = {};
    int native = 0;  // the driver's native code: SQLite's result code
    // A value the database refused (SQLSTATE class 22, data exception, or
    // 23, integrity constraint), as opposed to a failure of the database
    // itself (disk full, I/O, busy past the timeout).
    bool RefusedValue() const;
    // A failed write or commit whose outcome is not known: the engine may
    // have written the commit into the write-ahead log before it failed (an
    // I/O error syncing the log, memory running out while it indexes the
    // frames), and the next connection that rebuilds the log's index then
    // applies it. Not so for a refused value, a lock that was never taken,
    // a full disk or a read-only file: nothing of the commit was written.
    // Also true when the driver left no diagnostic to tell.
    bool OutcomeUnknown() const;
  };
  Diagnostic OfStatement() const;
  Diagnostic OfConnection() const;
  // The diagnostic record about row `row` (from 0) of the last ExecuteRows.
  Diagnostic OfRow(SQLULEN row) const;

  // Why the last Open or Prepare failed, for the start's trace line: the
  // failing step ("connect", "probe", ...; empty when nothing failed) and
  // the first diagnostic record of the handle that failed, if it left one.
  // Cleared when Open starts.
  struct Failure {
    const char* step = "";  // a literal
    Diagnostic diagnostic;
    bool failed() const { return step[0] != '\0'; }
  };
  const Failure& lastFailure() const { return failure_; }

 private:
  // Notes the failed step with the first diagnostic record of handle (if
  // any), releases what Open allocated (lock held) and returns 0.
  int Fail(const char* step, SQLSMALLINT handleType = 0, SQLHANDLE handle = SQL_NULL_HANDLE);
  void Note(const char* step, SQLSMALLINT handleType, SQLHANDLE handle);
  // Frees the handles; the caller holds the lifecycle lock. False when the
  // disconnect was not a plain success.
  bool Release();

  SQLHENV hEnv_ = SQL_NULL_HENV;
  SQLHDBC hDbc_ = SQL_NULL_HDBC;
  SQLHSTMT hStmt_ = SQL_NULL_HSTMT;
  // Sets the statement's parameter set size and status array (when they
  // change).
  bool SetParameterRows(SQLULEN rows, SQLUSMALLINT* status);

  bool connected_ = false;  // SQLDriverConnect succeeded on hDbc_
  SQLULEN parameterRows_ = 1;  // the statement's SQL_ATTR_PARAMSET_SIZE
  SQLUSMALLINT* parameterStatus_ = nullptr;
  void* row_ = nullptr;
  std::size_t rowSize_ = 0;
  Failure failure_;
};

// Closes a slot when the scope ends, on every path after it was opened.
class ClosedOnExit {
 public:
  explicit ClosedOnExit(ConnectionSlot& slot) : slot_(slot) {}
  ~ClosedOnExit() { slot_.Close(); }
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;

 private:
  ConnectionSlot& slot_;
};

// A slot with its own row buffer and indicator words.
template <class Row>
class BoundSlot : public ConnectionSlot {
 public:
  BoundSlot() { Clear(); }

  int Prepare() {
    return ConnectionSlot::Prepare(&row, sizeof row, indicators, RowTable<Row>::kTable);
  }

  // One unit of work on the opened slot: Prepare, then the operation (which
  // answers true or nonzero on success), then Close on every path. 1 only
  // when all three succeeded: a unit whose close reports that its commits
  // may not be on disk has not succeeded.
  template <class Operation>
  int PreparedUnit(Operation&& operation) {
    ClosedOnExit closed(*this);
    const bool done = Prepare() && operation();
    return Close() == 1 && done ? 1 : 0;
  }
  void Clear() { row = Row{}; }

  Row row;
  SQLLEN indicators[kMaxBoundColumns] = {};
};

static_assert(std::string_view(ConnectionSlot::kConnectionFormat)
                      .find(ConnectionSlot::kDriverName) == std::string_view("DRIVER={").size(),
              "kDriverName is the driver named by the connection text");

}  // namespace db_utils
