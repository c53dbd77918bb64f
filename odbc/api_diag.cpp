// SQLGetDiagRec and SQLGetDiagField over the per-handle records.
#include <mutex>

#include "diagnostics.h"
#include "handles.h"

using namespace db_odbc;

namespace {

// Calls fn(diagnostics, row_count) under the lock that guards the handle.
template <typename Fn>
SQLRETURN WithDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Fn&& fn) {
  // The On<Handle> helpers are not used here because they clear the diagnostics first, which would
  // erase the very records being asked for. Only a statement has a row count to pass on; the other
  // kinds pass 0.
  switch (type) {
    case SQL_HANDLE_ENV: {
      Env* env = AsEnv(handle);
      if (!env) return SQL_INVALID_HANDLE;
      std::lock_guard<std::mutex> guard(env->lock);
      return fn(env->diag, SQLLEN{0});
    }
    case SQL_HANDLE_DBC: {
      Dbc* dbc = AsDbc(handle);
      if (!dbc) return SQL_INVALID_HANDLE;
      std::lock_guard<std::mutex> guard(dbc->lock);
      return fn(dbc->diag, SQLLEN{0});
    }
    case SQL_HANDLE_STMT: {
      Stmt* stmt = AsStmt(handle);
      if (!stmt) return SQL_INVALID_HANDLE;
      // A statement has no lock of its own: its connection's lock guards it, so reading waits for
      // a running call on any statement of that connection.
      std::lock_guard<std::mutex> guard(stmt->dbc->lock);
      return fn(stmt->diag, stmt->row_count);
    }
    case SQL_HANDLE_DESC: {
      Desc* desc = AsDesc(handle);
      if (!desc) return SQL_INVALID_HANDLE;
      // A descriptor belongs to a statement, so its lock is found two steps up, at the connection.
      std::lock_guard<std::mutex> guard(desc->stmt->dbc->lock);
      return fn(desc->diag, SQLLEN{0});
    }
    default:
      return SQL_ERROR;
  }
}

}  // namespace

extern "C" {

// The row count is dropped here, since a record holds only state, native code and message.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec_number, SQLCHAR* sqlstate,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT capacity,
                                SQLSMALLINT* text_length) {
  return WithDiagnostics(type, handle, [&](const Diagnostics& diag, SQLLEN) {
    return GetDiagRec(diag, rec_number, sqlstate, native, message, capacity, text_length);
  });
}

// Unlike SQLGetDiagRec, this forwards the handle type and the row count, because a field request
// can concern the handle as a whole and not just one record.
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec_number, SQLSMALLINT diag_id,
                                  SQLPOINTER info, SQLSMALLINT capacity, SQLSMALLINT* string_length) {
  return WithDiagnostics(type, handle, [&](const Diagnostics& diag, SQLLEN row_count) {
    return GetDiagField(diag, type, row_count, rec_number, diag_id, info, capacity, string_length);
  });
}

}  // extern "C"
