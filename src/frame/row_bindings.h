// The column bindings of each store's table: column number, ODBC target
// type, field of the row record and buffer length, plus the probe statement
// that checks the table has these columns. Names and order come from
// table_layouts.h; each probe and column count is checked against it.
//
// Every 64-bit number is bound as SQL_C_UBIGINT whatever its signedness in
// the record: the 64 bits pass unchanged.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <iterator>

#include "db_utils/db_utils.h"
#include "frame/table_layouts.h"

namespace db_utils {

inline constexpr std::size_t kMaxBoundColumns = 8;

struct ColumnBinding {
  SQLUSMALLINT column;
  SQLSMALLINT targetType;
  std::size_t offset;
  SQLLEN bufferLength;  // size of a text field; 0 for numbers
};

struct TableBinding {
  const char* probe;
  const ColumnBinding* columns;
  std::size_t count;
};

template <class Row>
struct RowTable;

template <>
struct RowTable<DB_LOG_ITEM> {
  static constexpr ColumnBinding kColumns[] = {
      {1, SQL_C_UBIGINT, offsetof(DB_LOG_ITEM, logNo), 0},
      {2, SQL_C_UBIGINT, offsetof(DB_LOG_ITEM, logTime), 0},
      {3, SQL_C_ULONG, offsetof(DB_LOG_ITEM, logType), 0},
      {4, SQL_C_CHAR, offsetof(DB_LOG_ITEM, logNote), sizeof(DB_LOG_ITEM::logNote)},
  };
  static constexpr TableBinding kTable{
      "SELECT logNo, logTime, logType, logNote FROM Log_Table", kColumns, kLogLayout.count};
  static_assert(SelectsLayout(kTable.probe, kLogLayout));
  static_assert(std::size(kColumns) == kLogLayout.count);
};

template <>
struct RowTable<DB_USER_ITEM> {
  static constexpr ColumnBinding kColumns[] = {
      {1, SQL_C_UBIGINT, offsetof(DB_USER_ITEM, usNo), 0},
      {2, SQL_C_CHAR, offsetof(DB_USER_ITEM, usName), sizeof(DB_USER_ITEM::usName)},
      {3, SQL_C_CHAR, offsetof(DB_USER_ITEM, usUser), sizeof(DB_USER_ITEM::usUser)},
      {4, SQL_C_UBIGINT, offsetof(DB_USER_ITEM, usKey), 0},
      {5, SQL_C_ULONG, offsetof(DB_USER_ITEM, usLevel), 0},
      {6, SQL_C_UBIGINT, offsetof(DB_USER_ITEM, usPwrFun), 0},
      {7, SQL_C_UBIGINT, offsetof(DB_USER_ITEM, usPwrScrH), 0},
      {8, SQL_C_UBIGINT, offsetof(DB_USER_ITEM, usPwrScrL), 0},
  };
  static constexpr TableBinding kTable{
      "SELECT usNo, usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL FROM "
      "User_Table",
      kColumns, kUserLayout.count};
  static_assert(SelectsLayout(kTable.probe, kUserLayout));
  static_assert(std::size(kColumns) == kUserLayout.count);
};

template <>
struct RowTable<DB_MARK_ITEM> {
  static constexpr ColumnBinding kColumns[] = {
      {1, SQL_C_UBIGINT, offsetof(DB_MARK_ITEM, bmNo), 0},
      {2, SQL_C_UBIGINT, offsetof(DB_MARK_ITEM, bmTime), 0},
      {3, SQL_C_CHAR, offsetof(DB_MARK_ITEM, bmName), sizeof(DB_MARK_ITEM::bmName)},
      {4, SQL_C_CHAR, offsetof(DB_MARK_ITEM, bmUser), sizeof(DB_MARK_ITEM::bmUser)},
      {5, SQL_C_CHAR, offsetof(DB_MARK_ITEM, bmNote), sizeof(DB_MARK_ITEM::bmNote)},
  };
  static constexpr TableBinding kTable{
      "SELECT bmNo, bmTime, bmName, bmUser, bmNote FROM Bookmark_Table", kColumns, kMarkLayout.count};
  static_assert(SelectsLayout(kTable.probe, kMarkLayout));
  static_assert(std::size(kColumns) == kMarkLayout.count);
};

}  // namespace db_utils
