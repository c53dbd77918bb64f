#include "multi_row_insert.h"

#include <vector>

#include "dialect_passes.h"

namespace db_odbc {

namespace {

// A value that reads nothing: a marker, a number (signed), a string, NULL.
// Returns the index after it among the significant tokens, or 0.
size_t SkipValue(const std::vector<const SqlToken*>& sig, size_t k, int* markers) {
  if (k >= sig.size()) return 0;
  const SqlToken& t = *sig[k];
  if (t.kind == SqlTokenKind::kParameter) {
    if (t.text != "?") return 0;  // ?NNN, :name, @name, $name keep their own numbering
    ++*markers;
    return k + 1;
  }
  if (t.kind == SqlTokenKind::kString || IsKeyword(t, "NULL")) return k + 1;
  if (IsSymbol(t, "-") || IsSymbol(t, "+")) ++k;
  return k < sig.size() && sig[k]->kind == SqlTokenKind::kNumber ? k + 1 : 0;
}

}  // namespace

std::string MultiRowInsert::Text(int rows) const {
  std::string text;
  text.reserve(head.size() + static_cast<size_t>(rows) * (row.size() + 2));
  text += head;
  for (int i = 0; i < rows; ++i) {
    text += i == 0 ? " " : ", ";
    text += row;
  }
  return text;
}

std::optional<MultiRowInsert> MultiRowInsertOf(std::string_view sql) {
  const std::vector<SqlToken> tokens = TokenizeSql(sql);
  std::vector<const SqlToken*> sig;
  for (const SqlToken& t : tokens) {
    if (Significant(t)) sig.push_back(&t);
  }
  // INSERT INTO name[.name]
  size_t k = 0;
  if (sig.size() < 6 || !IsKeyword(*sig[0], "INSERT") || !IsKeyword(*sig[1], "INTO") || !IsName(*sig[2])) {
    return std::nullopt;
  }
  k = 3;
  if (IsSymbol(*sig[k], ".")) {
    if (k + 1 >= sig.size() || !IsName(*sig[k + 1])) return std::nullopt;
    k += 2;
  }
  // [(column, ...)]
  if (k < sig.size() && IsSymbol(*sig[k], "(")) {
    for (++k;; k += 2) {
      if (k + 1 >= sig.size() || !IsName(*sig[k])) return std::nullopt;
      if (IsSymbol(*sig[k + 1], ")")) break;
      if (!IsSymbol(*sig[k + 1], ",")) return std::nullopt;
    }
    k += 2;
  }
  // VALUES (value, ...)
  if (k + 1 >= sig.size() || !IsKeyword(*sig[k], "VALUES") || !IsSymbol(*sig[k + 1], "(")) return std::nullopt;
  const size_t values = k;
  const size_t open = k + 1;
  MultiRowInsert parts;
  for (k = open + 1;;) {
    k = SkipValue(sig, k, &parts.markers);
    if (k == 0 || k >= sig.size()) return std::nullopt;
    if (IsSymbol(*sig[k], ")")) break;
    if (!IsSymbol(*sig[k], ",")) return std::nullopt;
    ++k;
  }
  const size_t close = k;
  // Nothing after the row but semicolons.
  for (++k; k < sig.size(); ++k) {
    if (!IsSymbol(*sig[k], ";")) return std::nullopt;
  }
  // The texts between the tokens' places in sql, comments and all.
  auto offset = [&](const SqlToken* t) { return static_cast<size_t>(t->text.data() - sql.data()); };
  parts.head.assign(sql.substr(0, offset(sig[values]) + sig[values]->text.size()));
  const size_t row_begin = offset(sig[open]);
  parts.row.assign(sql.substr(row_begin, offset(sig[close]) + 1 - row_begin));
  return parts;
}

}  // namespace db_odbc
