// Handle allocation and attributes: SQLAllocHandle, SQLFreeHandle,
// SQLFreeStmt, SQLSet/GetEnvAttr, SQLSet/GetConnectAttr, SQLSet/GetStmtAttr.
#include <cstring>
#include <mutex>
#include <optional>

#include "api_guard.h"
#include "connection.h"
#include "db_utils/odbc_driver.h"
#include "execution.h"
#include "handles.h"
#include "text_util.h"

using namespace db_odbc;

namespace {

// Creates, frees and configures the environment, connection and statement handles of the driver.
// An Env lists its Dbc objects and a Dbc lists its Stmt objects; allocation appends to the
// parent's list under the parent's lock. The order of calls is enforced: a statement needs an open
// connection, a connection is freed only once it is disconnected, and an environment only once its
// connection list is empty. The attribute setters store values in the handle's fields, the getters
// read the same fields back, and refusals are recorded in the diag of the handle concerned.
SQLRETURN AllocConnection(Env* env, SQLHANDLE* out) {
  std::lock_guard<std::mutex> guard(env->lock);
  return Guarded(env->diag, [&]() -> SQLRETURN {
    auto* dbc = new Dbc(env);
    env->connections.push_back(dbc);
    *out = dbc;
    return SQL_SUCCESS;
  });
}

// Runs under the connection's lock, since both the connected check and the append to its statement
// list depend on state shared by its statements. The output handle is written last, so a refused
// call leaves the null handle that SQLAllocHandle stored beforehand.
SQLRETURN AllocStatement(Dbc* dbc, SQLHANDLE* out) {
  std::lock_guard<std::mutex> guard(dbc->lock);
  return Guarded(dbc->diag, [&]() -> SQLRETURN {
    // A Stmt cannot be created before the connection is open: 08003 goes to the connection's diag,
    // because there is no statement yet to carry it.
    if (!dbc->connected()) return dbc->diag.Error("08003", "Connection not open");
    auto* stmt = new Stmt(dbc);
    dbc->statements.push_back(stmt);
    *out = stmt;
    return SQL_SUCCESS;
  });
}

// Takes the environment's lock first and the connection's lock second; code that needs both must
// keep this order or two threads can deadlock. The environment's lock is held to the end, so
// nobody sees the list with a pointer to a deleted connection.
SQLRETURN FreeConnection(Dbc* dbc) {
  Env* env = dbc->env;
  std::lock_guard<std::mutex> env_guard(env->lock);
  {
    // The inner block releases this lock before the delete below, because the mutex is a member of
    // the connection and must not be destroyed while held.
    std::lock_guard<std::mutex> guard(dbc->lock);
    if (dbc->connected()) return dbc->diag.Error("HY010", "Function sequence error: still connected");
  }
  auto& list = env->connections;
  // Erasing invalidates the iterator, so the loop stops at once; AllocConnection adds each
  // connection just once, so one match is enough.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == dbc) {
      list.erase(it);
      break;
    }
  }
  delete dbc;
  return SQL_SUCCESS;
}

// Writes exactly sizeof(T) bytes, so the type named at the call decides how much of the
// application's buffer is overwritten: on a 64-bit platform SQLUINTEGER writes 4 bytes and SQLULEN
// writes 8. A null target is skipped, and memcpy makes no demand on the buffer's alignment.
template <typename T>
void PutValue(SQLPOINTER out, T value) {
  if (out) std::memcpy(out, &value, sizeof value);
}

// Statement attributes whose only supported value is the default: setting
// another value keeps the default (01S02), reading answers the default.
std::optional<SQLULEN> FixedStatementAttribute(SQLINTEGER attribute) {
  // Both SQLSetStmtAttr and SQLGetStmtAttr ask here before their own switch, so a case added here
  // takes precedence over one there. Example: setting SQL_ATTR_ROW_ARRAY_SIZE to 10 finds 1, gives
  // the 01S02 warning and stores nothing, and a later read answers 1.
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE: return 1;
    case SQL_ATTR_ROW_BIND_TYPE: return SQL_BIND_BY_COLUMN;
    case SQL_ATTR_CURSOR_TYPE: return SQL_CURSOR_FORWARD_ONLY;
    case SQL_ATTR_CONCURRENCY: return SQL_CONCUR_READ_ONLY;
    case SQL_ATTR_CURSOR_SCROLLABLE: return SQL_NONSCROLLABLE;
    case SQL_ATTR_CURSOR_SENSITIVITY: return SQL_UNSPECIFIED;
    case SQL_ATTR_ASYNC_ENABLE: return SQL_ASYNC_ENABLE_OFF;
    case SQL_ATTR_USE_BOOKMARKS: return SQL_UB_OFF;
    case SQL_ATTR_RETRIEVE_DATA: return SQL_RD_ON;
    // An empty optional means that the attribute is not fixed and the caller's own switch decides.
    default: return std::nullopt;
  }
}

}  // namespace

extern "C" {

// The output is set to the null handle before the type is examined, so every failure after that
// point leaves a defined value. The meaning of input depends on the type: ignored for an
// environment, the Env for a connection, the Dbc for a statement.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // There is nowhere to put a handle and no object to hold a diagnostic, so only the return code
  // reports this.
  if (output == nullptr) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  switch (type) {
    case SQL_HANDLE_ENV:
      // A new environment has no parent whose diag could take the error, so a failed construction
      // is reported by the return code alone. The catch also keeps C++ exceptions from crossing
      // the C interface.
      try {
        *output = new Env();
        return SQL_SUCCESS;
      } catch (...) {
        return SQL_ERROR;
      }
    case SQL_HANDLE_DBC: {
      Env* env = AsEnv(input);
      if (!env) return SQL_INVALID_HANDLE;
      return AllocConnection(env, output);
    }
    case SQL_HANDLE_STMT: {
      Dbc* dbc = AsDbc(input);
      if (!dbc) return SQL_INVALID_HANDLE;
      return AllocStatement(dbc, output);
    }
    // Explicit descriptors are refused on a valid connection with HYC00; the lock is taken because
    // the connection's diag is changed.
    case SQL_HANDLE_DESC: {
      Dbc* dbc = AsDbc(input);
      if (!dbc) return SQL_INVALID_HANDLE;
      std::lock_guard<std::mutex> guard(dbc->lock);
      dbc->diag.Clear();
      return dbc->diag.Error("HYC00", "Optional feature not implemented (explicit descriptors)");
    }
    default:
      return SQL_ERROR;
  }
}

// Each type has its own precondition: an environment must have no connections left, a connection
// must be disconnected, and a statement can be freed in whatever state it is.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV: {
      Env* env = AsEnv(handle);
      if (!env) return SQL_INVALID_HANDLE;
      {
        // The block ends before the delete so that the guard unlocks the mutex while the
        // environment holding it still exists.
        std::lock_guard<std::mutex> guard(env->lock);
        if (!env->connections.empty()) {
          env->diag.Clear();
          return env->diag.Error("HY010", "Function sequence error: connections remain");
        }
      }
      delete env;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Dbc* dbc = AsDbc(handle);
      if (!dbc) return SQL_INVALID_HANDLE;
      return FreeConnection(dbc);
    }
    case SQL_HANDLE_STMT: {
      Stmt* stmt = AsStmt(handle);
      if (!stmt) return SQL_INVALID_HANDLE;
      // The lock belongs to the connection and not to the statement, so the guard can still
      // release it after the statement has been destroyed.
      std::lock_guard<std::mutex> guard(stmt->dbc->lock);
      DestroyStatement(stmt);
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DESC:
      // Only implicit descriptors exist; they live with their statement.
      return AsDesc(handle) ? SQL_ERROR : SQL_INVALID_HANDLE;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  Stmt* stmt = AsStmt(handle);
  if (!stmt) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(stmt->dbc->lock);
  // SQL_DROP is handled outside Guarded, because Guarded works with the statement's diag, which is
  // gone once the statement is destroyed. The handle is invalid after this option; the other
  // options keep it usable.
  if (option == SQL_DROP) {
    DestroyStatement(stmt);
    return SQL_SUCCESS;
  }
  return Guarded(stmt->diag, [&]() -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE:
        // ODBC lets this option succeed when no cursor is open, unlike SQLCloseCursor, which
        // passes true here.
        return CloseCursor(stmt, false);
      case SQL_UNBIND:
        // Drops every column binding at once but leaves the cursor and the compiled statement
        // alone.
        stmt->columns.clear();
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        stmt->params.clear();
        return SQL_SUCCESS;
      default:
        return stmt->diag.Error("HY092", "Invalid attribute/option identifier");
    }
  });
}

// Integer attributes arrive in the pointer argument itself and are not dereferenced: the value 3
// comes as a pointer whose numeric value is 3.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  return OnEnvironment(handle, [&](Env* env) -> SQLRETURN {
    auto v = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80)
          return env->diag.Error("HY024", "Invalid attribute value");
        env->odbc_version = static_cast<SQLINTEGER>(v);
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
        env->connection_pooling = v;
        return SQL_SUCCESS;
      case SQL_ATTR_CP_MATCH:
        env->cp_match = v;
        return SQL_SUCCESS;
      // Output strings are null-terminated throughout, so SQL_TRUE is accepted without being
      // stored and SQLGetEnvAttr answers SQL_TRUE as a constant.
      case SQL_ATTR_OUTPUT_NTS:
        if (v != SQL_TRUE) return env->diag.Error("HYC00", "Optional feature not implemented");
        return SQL_SUCCESS;
      default:
        return env->diag.Error("HY092", "Invalid attribute/option identifier");
    }
  });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* string_length) {
  return OnEnvironment(handle, [&](Env* env) -> SQLRETURN {
    // All environment attributes handled here are 4-byte integers, so the length is set once,
    // before the attribute is known to be valid.
    if (string_length) *string_length = sizeof(SQLINTEGER);
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        PutValue<SQLINTEGER>(value, env->odbc_version);
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
        PutValue<SQLUINTEGER>(value, env->connection_pooling);
        return SQL_SUCCESS;
      case SQL_ATTR_CP_MATCH:
        PutValue<SQLUINTEGER>(value, env->cp_match);
        return SQL_SUCCESS;
      case SQL_ATTR_OUTPUT_NTS:
        PutValue<SQLINTEGER>(value, SQL_TRUE);
        return SQL_SUCCESS;
      default:
        return env->diag.Error("HY092", "Invalid attribute/option identifier");
    }
  });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    auto v = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
    switch (attribute) {
      case SQL_ATTR_AUTOCOMMIT: {
        // Every value other than SQL_AUTOCOMMIT_ON counts as off. Turning it off only records the
        // flag; no transaction is begun here.
        bool on = v == SQL_AUTOCOMMIT_ON;
        // A commit is needed only when the mode really changes from off to on and SQLite reports
        // an open transaction: sqlite3_get_autocommit returns 0 inside one.
        if (on && !dbc->autocommit && dbc->db && !sqlite3_get_autocommit(dbc->db)) {
          // Turning autocommit on commits the open transaction.
          SQLRETURN rc = EndTransaction(dbc, SQL_COMMIT, dbc->diag);
          // Returning before the flag is set keeps autocommit off when the commit does not
          // succeed, so the recorded mode still fits the open transaction.
          if (rc != SQL_SUCCESS) return rc;
        }
        dbc->autocommit = on;
        return SQL_SUCCESS;
      }
      case SQL_ATTR_ACCESS_MODE:
        // SQLGetInfo reads this field to answer SQL_DATA_SOURCE_READ_ONLY.
        dbc->access_mode = v;
        return SQL_SUCCESS;
      case SQL_ATTR_LOGIN_TIMEOUT:
        dbc->login_timeout = v;
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_TIMEOUT:
        dbc->connection_timeout = v;
        return SQL_SUCCESS;
      case SQL_ATTR_TXN_ISOLATION:
        // Another level is answered with a warning and not stored, which agrees with
        // SQLGetConnectAttr always reporting SERIALIZABLE.
        if (v != SQL_TXN_SERIALIZABLE) {
          return dbc->diag.Warning("01S02", "Option value changed (SERIALIZABLE is the only level)");
        }
        return SQL_SUCCESS;
      case SQL_ATTR_QUIET_MODE:
      case SQL_ATTR_PACKET_SIZE:
      case SQL_ATTR_METADATA_ID:
      case SQL_ATTR_ANSI_APP:
        return SQL_SUCCESS;
      case SQL_ATTR_DBU_TRANSACTION_OPEN:
        return dbc->diag.Error("HY092", "Invalid attribute identifier (the attribute is read-only)");
      default:
        return dbc->diag.Error("HYC00", "Optional feature not implemented (connection attribute)");
    }
  });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                    SQLINTEGER* string_length) {
  return OnConnection(handle, [&](Dbc* dbc) -> SQLRETURN {
    if (string_length) *string_length = sizeof(SQLUINTEGER);
    switch (attribute) {
      case SQL_ATTR_AUTOCOMMIT:
        PutValue<SQLUINTEGER>(value, dbc->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
        return SQL_SUCCESS;
      case SQL_ATTR_ACCESS_MODE:
        PutValue<SQLUINTEGER>(value, dbc->access_mode);
        return SQL_SUCCESS;
      case SQL_ATTR_LOGIN_TIMEOUT:
        PutValue<SQLUINTEGER>(value, dbc->login_timeout);
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_TIMEOUT:
        PutValue<SQLUINTEGER>(value, dbc->connection_timeout);
        return SQL_SUCCESS;
      case SQL_ATTR_TXN_ISOLATION:
        PutValue<SQLUINTEGER>(value, SQL_TXN_SERIALIZABLE);
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_DEAD:
        // The attribute asks whether the connection is dead, so the test is inverted: connected
        // gives SQL_CD_FALSE.
        PutValue<SQLUINTEGER>(value, dbc->connected() ? SQL_CD_FALSE : SQL_CD_TRUE);
        return SQL_SUCCESS;
      case SQL_ATTR_DBU_TRANSACTION_OPEN:
        // SQLite may have rolled the transaction back on its own after a
        // failed statement: its autocommit state is the answer.
        PutValue<SQLUINTEGER>(value, dbc->connected() && !sqlite3_get_autocommit(dbc->db) ? SQL_TRUE : SQL_FALSE);
        return SQL_SUCCESS;
      case SQL_ATTR_AUTO_IPD:
      case SQL_ATTR_METADATA_ID:
        PutValue<SQLUINTEGER>(value, SQL_FALSE);
        return SQL_SUCCESS;
      case SQL_ATTR_CURRENT_CATALOG:
        // This answer is text, so string_length is passed on to CopyOut instead of keeping the
        // integer size assigned at the top.
        return dbc->diag.TextResult(CopyOut("", static_cast<SQLCHAR*>(value), buffer_length, string_length));
      default:
        return dbc->diag.Error("HYC00", "Optional feature not implemented (connection attribute)");
    }
  });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    // The same argument is read in two ways: v is the number for integer attributes, while the
    // pointer attributes below use value itself as an address.
    auto v = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
    if (std::optional<SQLULEN> fixed = FixedStatementAttribute(attribute)) {
      return v == *fixed ? SQL_SUCCESS : stmt->diag.Warning("01S02", "Option value changed");
    }
    switch (attribute) {
      case SQL_ATTR_ROWS_FETCHED_PTR:
        // Only the address is kept, so the application's variable must stay valid for as long as
        // it is set here; the other pointer attributes follow the same rule.
        stmt->rows_fetched = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR:
        stmt->row_status = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        stmt->bind_offset = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_MAX_LENGTH:
        stmt->max_length = v;
        return SQL_SUCCESS;
      case SQL_ATTR_QUERY_TIMEOUT:
      case SQL_ATTR_MAX_ROWS:
      case SQL_ATTR_NOSCAN:
      case SQL_ATTR_ENABLE_AUTO_IPD:
      case SQL_ATTR_METADATA_ID:
      case SQL_ATTR_SIMULATE_CURSOR:
      case SQL_ATTR_KEYSET_SIZE:
        return SQL_SUCCESS;  // accepted and ignored: no effect on this engine
      case SQL_ATTR_PARAMSET_SIZE:
        // Zero is refused before the assignment, so a rejected call leaves the earlier
        // paramset_size in force.
        if (v == 0) return stmt->diag.Error("HY024", "Invalid attribute value: a parameter set has at least one row");
        stmt->paramset_size = v;
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_TYPE:
        stmt->param_bind_type = v;
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        stmt->param_bind_offset = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        stmt->params_processed = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_STATUS_PTR:
        stmt->param_status = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_OPERATION_PTR:
        stmt->param_operation = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
      default:
        return stmt->diag.Error("HYC00", "Optional feature not implemented (statement attribute)");
    }
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                 SQLINTEGER* string_length) {
  return OnStatement(handle, [&](Stmt* stmt) -> SQLRETURN {
    if (string_length) *string_length = sizeof(SQLULEN);
    if (std::optional<SQLULEN> fixed = FixedStatementAttribute(attribute)) {
      PutValue<SQLULEN>(value, *fixed);
      return SQL_SUCCESS;
    }
    switch (attribute) {
      case SQL_ATTR_APP_ROW_DESC:
        // The answer is the address of a member of the statement, not a new object: the
        // application must not use it after the statement is freed.
        PutValue<SQLHANDLE>(value, &stmt->ard);
        return SQL_SUCCESS;
      case SQL_ATTR_APP_PARAM_DESC:
        PutValue<SQLHANDLE>(value, &stmt->apd);
        return SQL_SUCCESS;
      case SQL_ATTR_IMP_ROW_DESC:
        PutValue<SQLHANDLE>(value, &stmt->ird);
        return SQL_SUCCESS;
      case SQL_ATTR_IMP_PARAM_DESC:
        PutValue<SQLHANDLE>(value, &stmt->ipd);
        return SQL_SUCCESS;
      case SQL_ATTR_ROWS_FETCHED_PTR:
        // The result is the stored pointer itself, not the number it points to.
        PutValue<SQLULEN*>(value, stmt->rows_fetched);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR:
        PutValue<SQLUSMALLINT*>(value, stmt->row_status);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        PutValue<SQLULEN*>(value, stmt->bind_offset);
        return SQL_SUCCESS;
      case SQL_ATTR_MAX_LENGTH:
        PutValue<SQLULEN>(value, stmt->max_length);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAMSET_SIZE:
        PutValue<SQLULEN>(value, stmt->paramset_size);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_TYPE:
        PutValue<SQLULEN>(value, stmt->param_bind_type);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        PutValue<SQLULEN*>(value, stmt->param_bind_offset);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        PutValue<SQLULEN*>(value, stmt->params_processed);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_STATUS_PTR:
        PutValue<SQLUSMALLINT*>(value, stmt->param_status);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_OPERATION_PTR:
        PutValue<SQLUSMALLINT*>(value, stmt->param_operation);
        return SQL_SUCCESS;
      case SQL_ATTR_QUERY_TIMEOUT:
      case SQL_ATTR_MAX_ROWS:
      case SQL_ATTR_NOSCAN:
      case SQL_ATTR_ENABLE_AUTO_IPD:
      case SQL_ATTR_METADATA_ID:
      case SQL_ATTR_KEYSET_SIZE:
      case SQL_ATTR_SIMULATE_CURSOR:
      case SQL_ATTR_ROW_NUMBER:
        // These hold no state in the statement, so reading one gives 0 whatever was passed to
        // SQLSetStmtAttr.
        PutValue<SQLULEN>(value, 0);
        return SQL_SUCCESS;
      default:
        return stmt->diag.Error("HYC00", "Optional feature not implemented (statement attribute)");
    }
  });
}

}  // extern "C"
