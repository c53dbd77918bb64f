// Entry-point helper: runs the body of an exported ODBC function so that no
// C++ exception crosses the C boundary (an allocation failure becomes
// SQL_ERROR with HY001), with the handle's diagnostics cleared first.
//
// Thread-safety: stateless; the body takes the handle's lock itself.
#pragma once

#include <new>

#include "diagnostics.h"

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

}  // namespace db_odbc
