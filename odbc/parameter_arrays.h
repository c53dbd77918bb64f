// Executing a statement for every row of a parameter array
// (SQL_ATTR_PARAMSET_SIZE > 1), with a status per row.
//
// The rows run in order. A row the database refuses (a constraint, a
// mismatch, a value too big) is SQL_PARAM_ERROR, with a diagnostic record
// naming its row, and the others are still written; the execution then
// answers SQL_ERROR. A failure of the database itself stops the array, and
// the rows after it are SQL_PARAM_UNUSED. In autocommit mode the whole array
// is one transaction, committed at the end; should the engine roll it back on
// its own, or the commit fail, each row is SQL_PARAM_ERROR (a commit the
// engine ended with an I/O error adds 40003: its rows may be in the file or
// not). In manual-commit mode the rows join the open transaction, and the
// array stops at the row with which the engine rolled that back.
//
// A plain single-row INSERT (multi_row_insert.h) runs its rows in groups, as
// one execution of the INSERT written out for a group, inside a savepoint.
// What a client sees is the same as row by row: when a group fails, the
// savepoint takes back whatever it left and its rows run again one by one,
// so that a refused row costs only itself and no row is written twice; when
// the engine rolled the whole transaction back with a group, the group's
// rows are run again one by one inside a transaction of their own, always
// rolled back, to learn which row did it.
//
// Thread-safety: needs the statement's Dbc lock.
#pragma once

#include "handles.h"

namespace db_odbc {

// Runs the prepared, bound statement for each row of its parameter array.
SQLRETURN RunArray(Stmt* stmt);

// Sets a row's entry of the client's status array, if it gave one.
void SetParamStatus(Stmt* stmt, SQLULEN row, SQLUSMALLINT status);

}  // namespace db_odbc
