// Entry-point helpers: run the body of an exported ODBC function so that no
// C++ exception crosses the C boundary (an allocation failure becomes
// SQL_ERROR with HY001), with the handle's diagnostics cleared first.
//
// Thread-safety: stateless. Guarded leaves locking to the caller; the
// On<Handle> forms hold the handle's lock (a statement's is its
// connection's) for the whole body.
#pragma once

#include <mutex>
#include <new>

#include "diagnostics.h"
#include "handles.h"

namespace db_odbc {

template <typename Body>
SQLRETURN Guarded(Diagnostics& diag, Body&& body) noexcept {
  try {
    diag.Clear();
    return diag.Result(body());
  } catch (const std::bad_alloc&) {
    return diag.Error("HY001", "Memory allocation error");
  } catch (...) {
    return diag.Error("HY000", "Internal driver error");
  }
}

// body(Env*), body(Dbc*), body(Stmt*): SQL_INVALID_HANDLE when the handle is
// not a live one of that kind.
template <typename Body>
SQLRETURN OnEnvironment(SQLHENV handle, Body&& body) {
  Env* env = AsEnv(handle);
  if (!env) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(env->lock);
  return Guarded(env->diag, [&] { return body(env); });
}

template <typename Body>
SQLRETURN OnConnection(SQLHDBC handle, Body&& body) {
  Dbc* dbc = AsDbc(handle);
  if (!dbc) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(dbc->lock);
  return Guarded(dbc->diag, [&] { return body(dbc); });
}

template <typename Body>
SQLRETURN OnStatement(SQLHSTMT handle, Body&& body) {
  Stmt* stmt = AsStmt(handle);
  if (!stmt) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(stmt->dbc->lock);
  return Guarded(stmt->diag, [&] { return body(stmt); });
}

}  // namespace db_odbc
