// The driver's ODBC handles: environment, connection, statement and the
// implicit descriptors of a statement (descriptor handles exist so that the
// driver manager can ask for them; their fields are not exposed).
//
// Thread-safety: each Env has a lock for its own fields and its connection
// list. Each Dbc has one lock that guards the connection, its SQLite handle,
// its statement cache and all of its statements (statement state and
// diagnostics included): every call on a connection or on one of its
// statements holds that lock, so different connections run in parallel and
// calls on one connection are serialised. Lock order: Env, then Dbc.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/busy_wait.h"

#include "conversions.h"
#include "declared_type.h"
#include "diagnostics.h"
#include "statement_cache.h"

namespace db_odbc {

enum class HandleTag : uint32_t {
  kEnv = 0x31564e45,   // "ENV1"
  kDbc = 0x31434244,   // "DBC1"
  kStmt = 0x31544d53,  // "SMT1"
  kDesc = 0x31435344,  // "DSC1"
  kFreed = 0xdeadbeef,
};

struct HandleBase {
  explicit HandleBase(HandleTag t) : tag(t) {}
  ~HandleBase() { tag = HandleTag::kFreed; }
  HandleTag tag;
  Diagnostics diag;
};

struct Dbc;
struct Stmt;

struct Env : HandleBase {
  Env() : HandleBase(HandleTag::kEnv) {}
  std::mutex lock;
  SQLINTEGER odbc_version = SQL_OV_ODBC3;
  SQLUINTEGER connection_pooling = SQL_CP_OFF;
  SQLUINTEGER cp_match = SQL_CP_STRICT_MATCH;
  std::vector<Dbc*> connections;
};

// How a connection waits for a lock another connection holds (SQLite's busy
// handler): up to its timeout in all for one lock.
using db_utils::platform::BusyWait;

struct Dbc : HandleBase {
  explicit Dbc(Env* e) : HandleBase(HandleTag::kDbc), env(e) {}
  Env* env;
  BusyWait busy;  // SQLite's busy handler points here while db is open
  std::mutex lock;
  sqlite3* db = nullptr;
  std::unique_ptr<StatementCache> cache;
  std::vector<Stmt*> statements;
  std::string driver_name;
  std::string database;
  bool autocommit = true;
  // WAL at synchronous NORMAL: commits reach the disk only with a later
  // sync of the WAL, which closing makes (CloseDatabase).
  bool sync_at_close = false;
  SQLUINTEGER access_mode = SQL_MODE_READ_WRITE;
  SQLUINTEGER login_timeout = 0;
  SQLUINTEGER connection_timeout = 0;

  bool connected() const { return db != nullptr; }
};

struct Desc : HandleBase {
  Desc(Stmt* s, SQLINTEGER k) : HandleBase(HandleTag::kDesc), stmt(s), kind(k) {}
  Stmt* stmt;
  SQLINTEGER kind;  // SQL_ATTR_APP_ROW_DESC, ...
};

struct ColumnBinding {
  bool bound = false;
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLPOINTER target = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

struct Stmt : HandleBase {
  explicit Stmt(Dbc* d)
      : HandleBase(HandleTag::kStmt),
        dbc(d),
        ard(this, SQL_ATTR_APP_ROW_DESC),
        apd(this, SQL_ATTR_APP_PARAM_DESC),
        ird(this, SQL_ATTR_IMP_ROW_DESC),
        ipd(this, SQL_ATTR_IMP_PARAM_DESC) {}

  enum class State { kIdle, kPrepared, kCursor };

  Dbc* dbc;
  // The compiled statement checked out of the connection's cache, and the
  // client's text it was compiled from (the cache key).
  sqlite3_stmt* compiled = nullptr;
  std::string sql;
  bool native = false;        // compiled as SQLite text, untranslated
  bool changes_rows = false;  // UPDATE or DELETE: no row affected -> SQL_NO_DATA
  State state = State::kIdle;
  bool row_pending = false;  // first row stepped by execute, not yet fetched
  bool row_current = false;  // a fetched row is available for SQLGetData
  bool at_end = false;
  SQLLEN row_count = -1;
  GetDataState get_data;

  // The declared type of each result column of `compiled`, filled when it
  // is compiled; a column without a declaration (an expression) has none
  // and is typed by its value (ColumnType).
  std::vector<std::optional<DeclaredType>> column_types;
  // What a successful execution reports as its row count: the rows an
  // INSERT, UPDATE or DELETE changed, -1 for anything else (DDL).
  bool counts_rows = false;

  std::vector<ColumnBinding> columns;  // index = column number - 1
  std::vector<ParameterBinding> params;
  // Converted parameter texts of the row being executed, one per parameter.
  std::vector<std::string> param_scratch;

  // Parameter arrays: paramset_size rows of parameters, bound column-wise
  // (param_bind_type 0) or row-wise (param_bind_type = the row's size).
  SQLULEN paramset_size = 1;
  SQLULEN param_bind_type = SQL_PARAM_BIND_BY_COLUMN;
  SQLULEN* param_bind_offset = nullptr;
  SQLULEN* params_processed = nullptr;
  SQLUSMALLINT* param_status = nullptr;
  SQLUSMALLINT* param_operation = nullptr;

  // Data at execution: the parameters whose values the client sends with
  // SQLPutData after SQLExecute answered SQL_NEED_DATA, in order, and what
  // has arrived for each.
  struct PendingValue {
    size_t param;           // index into params
    std::string bytes;
    bool null = false;
  };
  std::vector<PendingValue> pending;
  int pending_current = -1;  // index into pending being put, -1 before the first
  bool need_data = false;

  SQLULEN* rows_fetched = nullptr;
  SQLUSMALLINT* row_status = nullptr;
  SQLULEN* bind_offset = nullptr;
  SQLULEN max_length = 0;

  Desc ard, apd, ird, ipd;
};

// Validated casts from the driver manager's opaque handles.
Env* AsEnv(SQLHANDLE h);
Dbc* AsDbc(SQLHANDLE h);
Stmt* AsStmt(SQLHANDLE h);
Desc* AsDesc(SQLHANDLE h);

// The type of result column `index` (0-based): its declared type, or for an
// expression the type of the current row's value (text without a row).
DeclaredType ColumnType(const Stmt* stmt, int index, bool row_available);

// Gives a statement's compiled statement back to the cache and drops its
// cursor; the statement returns to the idle state. Needs the Dbc lock.
void ReleaseCompiled(Stmt* stmt);

// Frees a statement handle (removes it from its connection). Needs the Dbc lock.
void DestroyStatement(Stmt* stmt);

}  // namespace db_odbc
