/*
 * Works out where each parameter's value and indicator lie for a given row, and binds a row from
 * there. Take fixes a base address and a step per buffer, which value, indicator and Bind then
 * rely on, so it has to come first. It keeps pointers into stmt.params, so those bindings must
 * stay in place as long as the layout is used.
 */
#include "parameter_rows.h"

#include "handles.h"

namespace db_odbc {

namespace {

// A null pointer stays null whatever the offset, so that an unbound buffer is not mistaken for a
// real address.
char* Moved(SQLPOINTER p, const SQLULEN* offset) {
  if (p == nullptr) return nullptr;
  return static_cast<char*>(p) + (offset ? *offset : 0);
}

}  // namespace

// SQL_LEN_DATA_AT_EXEC(n) encodes a length as -100 - n, so 20 bytes arrive as -120 and everything
// from -100 down counts.
bool AtExecution(const SQLLEN* indicator) {
  return indicator != nullptr && (*indicator == SQL_DATA_AT_EXEC || *indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

void ParameterRows::Take(const Stmt& stmt, int count) {
  params_.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < params_.size(); ++i) {
    const ParameterBinding& p = stmt.params[i];
    Param& out = params_[i];
    out.binding = &p;
    out.value = Moved(p.value, stmt.param_bind_offset);
    out.indicator = Moved(p.indicator, stmt.param_bind_offset);
    if (stmt.param_bind_type == SQL_PARAM_BIND_BY_COLUMN) {
      const SQLSMALLINT c_type = p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
      const SQLLEN size = FixedCTypeSize(c_type);
      // A fixed-size type ignores buffer_length: row 3 of an array of 8-byte doubles starts 24
      // bytes after row 0.
      out.value_step = static_cast<SQLULEN>(size > 0 ? size : p.buffer_length);
      out.indicator_step = sizeof(SQLLEN);
    } else {
      out.value_step = out.indicator_step = stmt.param_bind_type;
    }
  }
}

SQLPOINTER ParameterRows::value(SQLULEN row, int param) const {
  const Param& p = params_[static_cast<size_t>(param)];
  return p.value ? p.value + row * p.value_step : nullptr;
}

SQLLEN* ParameterRows::indicator(SQLULEN row, int param) const {
  const Param& p = params_[static_cast<size_t>(param)];
  return p.indicator ? reinterpret_cast<SQLLEN*>(p.indicator + row * p.indicator_step) : nullptr;
}

SQLRETURN ParameterRows::Bind(SQLULEN row, sqlite3_stmt* target, int first, bool in_place, std::string* scratch,
                              bool skip_at_execution, Diagnostics& diag) const {
  for (int i = 0; i < count(); ++i) {
    SQLLEN* ind = indicator(row, i);
    if (skip_at_execution && AtExecution(ind)) continue;  // sent with SQLPutData
    // SQLite numbers parameters from 1, scratch from 0. With two parameters, the third row of a
    // group has first = 4 and fills markers 5 and 6 from scratch[4] and scratch[5].
    SQLRETURN rc = BindParameterValue(target, first + i + 1, binding(i), value(row, i), ind, diag,
                                      BindBuffers{in_place, &scratch[first + i]});
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQL_SUCCESS;
}

}  // namespace db_odbc
