// The table of each database and its columns in the order the library binds
// them by number. The template databases must hold these columns first and
// in this order; the store's probe statement and the operator tool's checks
// and read-only statements all come from here.
//
// Thread-safety: constants.
#pragma once

#include <cstddef>
#include <iterator>

namespace db_utils {

struct TableLayout {
  const char* table;
  const char* const* columns;
  std::size_t count;
};

inline constexpr const char* kLogColumns[] = {"logNo", "logTime", "logType", "logNote"};
inline constexpr TableLayout kLogLayout{"Log_Table", kLogColumns, std::size(kLogColumns)};
// The log columns by name, for statements composed from the layout.
inline constexpr const char* kLogNoColumn = kLogColumns[0];
inline constexpr const char* kLogTimeColumn = kLogColumns[1];
inline constexpr const char* kLogTypeColumn = kLogColumns[2];
inline constexpr const char* kLogNoteColumn = kLogColumns[3];

inline constexpr const char* kUserColumns[] = {"usNo",    "usName",   "usUser",    "usKey",
                                               "usLevel", "usPwrFun", "usPwrScrH", "usPwrScrL"};
inline constexpr TableLayout kUserLayout{"User_Table", kUserColumns, std::size(kUserColumns)};

inline constexpr const char* kMarkColumns[] = {"bmNo", "bmTime", "bmName", "bmUser", "bmNote"};
inline constexpr TableLayout kMarkLayout{"Bookmark_Table", kMarkColumns,
                                         std::size(kMarkColumns)};

namespace layout_detail {

constexpr bool Consume(const char*& text, const char* word) {
  for (; *word != '\0'; ++word, ++text) {
    if (*text != *word) return false;
  }
  return true;
}

}  // namespace layout_detail

// True when sql reads "SELECT <columns joined by ", "> FROM <table>": lets
// a statement written out in full be checked against its layout at compile
// time.
constexpr bool SelectsLayout(const char* sql, const TableLayout& layout) {
  using layout_detail::Consume;
  if (!Consume(sql, "SELECT ")) return false;
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (i > 0 && !Consume(sql, ", ")) return false;
    if (!Consume(sql, layout.columns[i])) return false;
  }
  return Consume(sql, " FROM ") && Consume(sql, layout.table) && *sql == '\0';
}

}  // namespace db_utils
