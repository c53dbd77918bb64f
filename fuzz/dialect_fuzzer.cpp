// The dialect translation on arbitrary SQL: tokens concatenate back to the
// input; a text it translates keeps its parameter markers, in order, and
// translates to itself again (nothing is left half translated); a text it
// refuses says why with an SQLSTATE. A translated INSERT that a parameter
// array may run in groups of rows has, written out for several rows, each
// row's markers, and reads back as the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialect.h"
#include "multi_row_insert.h"

namespace {

std::vector<std::string_view> Markers(std::string_view sql) {
  std::vector<std::string_view> markers;
  for (const db_odbc::SqlToken& token : db_odbc::TokenizeSql(sql)) {
    if (token.kind == db_odbc::SqlTokenKind::kParameter) markers.push_back(token.text);
  }
  return markers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const db_odbc::SqlToken& token : db_odbc::TokenizeSql(sql)) {
    if (token.text.empty()) std::abort();
    joined.append(token.text);
  }
  if (joined != sql) std::abort();
  db_odbc::Translation t = db_odbc::TranslateAccessSql(sql);
  if (!t.ok()) {
    if (t.sqlstate.size() != 5 || t.message.empty()) std::abort();
    return 0;
  }
  if (Markers(t.sql) != Markers(sql)) std::abort();
  db_odbc::Translation again = db_odbc::TranslateAccessSql(t.sql);
  if (!again.ok() || again.sql != t.sql) std::abort();
  if (std::optional<db_odbc::MultiRowInsert> form = db_odbc::MultiRowInsertOf(t.sql)) {
    const size_t markers = Markers(t.sql).size();
    if (static_cast<size_t>(form->markers) != markers || Markers(form->Text(3)).size() != 3 * markers) std::abort();
    std::optional<db_odbc::MultiRowInsert> one = db_odbc::MultiRowInsertOf(form->Text(1));
    if (!one || one->head != form->head || one->row != form->row) std::abort();
  }
  return 0;
}
