// Where each row of a parameter set keeps its values, and binding one row
// into a compiled statement.
//
// A parameter's buffers are the addresses SQLBindParameter was given, moved
// by the bind offset (SQL_ATTR_PARAM_BIND_OFFSET_PTR) and, past row 0, by the
// row's place: bound column-wise, each buffer is an array of values of its C
// type (or of buffer_length bytes for character and binary data) and each
// indicator an array of SQLLEN; bound row-wise, row i is param_bind_type
// bytes after row 0. The layout is taken once per execution, so that each row
// costs an addition per buffer.
//
// Thread-safety: needs the statement's Dbc lock.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "conversions.h"
#include "diagnostics.h"

namespace db_odbc {

struct Stmt;

class ParameterRows {
 public:
  // The layout of the statement's first `count` parameters as bound now
  // (each of them must be bound).
  void Take(const Stmt& stmt, int count);

  int count() const { return static_cast<int>(params_.size()); }
  const ParameterBinding& binding(int param) const { return *params_[static_cast<size_t>(param)].binding; }
  SQLPOINTER value(SQLULEN row, int param) const;
  SQLLEN* indicator(SQLULEN row, int param) const;

  // Binds row `row` into `target` as its parameters first + 1 ... first +
  // count(); a text converted for parameter i is kept in scratch[first + i]
  // (scratch has room for them). With in_place, SQLite reads the
  // application's buffers and the scratch texts where they are, so both must
  // stay as they are until `target` is reset. Parameters whose values are
  // sent at execution are left out when skip_at_execution. SQL_SUCCESS, or
  // SQL_ERROR with the reason in diag.
  SQLRETURN Bind(SQLULEN row, sqlite3_stmt* target, int first, bool in_place, std::string* scratch,
                 bool skip_at_execution, Diagnostics& diag) const;

 private:
  struct Param {
    const ParameterBinding* binding;
    char* value;          // row 0's value
    SQLULEN value_step;   // bytes from one row's value to the next
    char* indicator;      // row 0's length/indicator
    SQLULEN indicator_step;
  };
  std::vector<Param> params_;
};

// Whether an indicator asks for the value at execution (SQLPutData).
bool AtExecution(const SQLLEN* indicator);

}  // namespace db_odbc
