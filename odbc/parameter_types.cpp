/*
 * Ties a parameter marker to a column by looking at the tokens around it, without parsing the
 * statement, and reads that column's declared type from the schema. ParameterColumnType first
 * finds the marker, then the statement's table, then the column, by position in an INSERT and by
 * the neighbouring comparison elsewhere. A shape it does not recognise ends in nullopt.
 */
#include "parameter_types.h"

#include <string>
#include <vector>

#include "dialect_passes.h"

namespace db_odbc {

namespace {

// Symbols are compared whole, so "<" and "<=" need entries of their own. LIKE is a keyword, hence
// the separate test.
bool IsComparison(const SqlToken& t) {
  static constexpr std::string_view kOps[] = {"=", "==", "<>", "!=", "<", ">", "<=", ">="};
  if (t.kind == SqlTokenKind::kSymbol) {
    for (std::string_view op : kOps) {
      if (t.text == op) return true;
    }
  }
  return IsKeyword(t, "LIKE");
}

// An empty name answers nullopt before SQLite is asked, which lets callers pass "" for a column
// they could not determine. A column declared without a type gives a null decl, classified as the
// empty text.
std::optional<DeclaredType> TypeOf(sqlite3* db, const std::string& table, const std::string& column) {
  const char* decl = nullptr;
  if (table.empty() || column.empty() ||
      sqlite3_table_column_metadata(db, nullptr, table.c_str(), column.c_str(), &decl, nullptr, nullptr, nullptr,
                                    nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  return ClassifyDeclaredType(decl ? decl : "");
}

// The name of column `index` (0-based) of a table, in its declared order.
std::string ColumnOfTable(sqlite3* db, const std::string& table, size_t index) {
  sqlite3_stmt* st = nullptr;
  std::string name;
  if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", -1, &st, nullptr) != SQLITE_OK) {
    return name;
  }
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  for (size_t i = 0; sqlite3_step(st) == SQLITE_ROW; ++i) {
    if (i == index) {
      const unsigned char* n = sqlite3_column_text(st, 0);
      if (n) name = reinterpret_cast<const char*>(n);
      break;
    }
  }
  sqlite3_finalize(st);
  return name;
}

}  // namespace

std::optional<DeclaredType> ParameterColumnType(sqlite3* db, std::string_view sql, int number) {
  const std::vector<SqlToken> tokens = TokenizeSql(sql);
  std::vector<const SqlToken*> sig;
  for (const SqlToken& t : tokens) {
    if (Significant(t)) sig.push_back(&t);
  }
  // The marker's place among the significant tokens.
  size_t at = 0;
  int seen = 0;
  for (; at < sig.size(); ++at) {
    // seen grows only on markers, since the kind is tested first. A number below 1 or above the
    // count of markers runs off the end.
    if (sig[at]->kind == SqlTokenKind::kParameter && ++seen == number) break;
  }
  if (at == sig.size()) return std::nullopt;
  // The statement's table: after INSERT INTO, UPDATE, or the first FROM.
  std::string table;
  size_t table_at = 0;
  // The first match wins: INSERT INTO t SELECT a FROM u settles on t.
  for (size_t k = 0; k + 1 < sig.size() && table.empty(); ++k) {
    if ((IsKeyword(*sig[k], "INTO") || IsKeyword(*sig[k], "UPDATE") || IsKeyword(*sig[k], "FROM")) &&
        IsName(*sig[k + 1])) {
      table = std::string(NameOf(*sig[k + 1]));
      table_at = k + 1;
    }
  }
  if (table.empty()) return std::nullopt;
  // INSERT INTO t [(columns)] VALUES (..., ?, ...): the column in the same place.
  if (IsKeyword(*sig[0], "INSERT") || IsKeyword(*sig[0], "REPLACE")) {
    std::vector<std::string> columns;
    size_t k = table_at + 1;
    if (k < sig.size() && IsSymbol(*sig[k], "(")) {
      // Stops on the closing parenthesis, which the increment after the loop steps over so that
      // VALUES is expected next.
      for (++k; k < sig.size() && !IsSymbol(*sig[k], ")"); ++k) {
        if (IsName(*sig[k])) columns.emplace_back(NameOf(*sig[k]));
      }
      ++k;
    }
    if (k >= sig.size() || !IsKeyword(*sig[k], "VALUES") || k + 1 >= sig.size() || !IsSymbol(*sig[k + 1], "(")) {
      return std::nullopt;
    }
    size_t item = 0;
    int depth = 0;
    // Only commas at depth 0 separate items. In VALUES (1, f(2, 3), ?) the comma inside f is at
    // depth 1, so the marker is item 2. The parenthesis that closes the row finds depth 0 and ends
    // the search, so a marker in a later row gets nullopt.
    for (size_t i = k + 2; i < sig.size(); ++i) {
      if (IsSymbol(*sig[i], "(")) ++depth;
      if (IsSymbol(*sig[i], ")") && depth-- == 0) break;
      if (depth == 0 && IsSymbol(*sig[i], ",")) ++item;
      if (i == at) {
        // The marker must be the whole item: in ? + 1 the value written is not the parameter
        // itself. The depth test also turns away (?) in parentheses of its own.
        const bool alone = IsSymbol(*sig[i - 1], item == 0 ? "(" : ",") && i + 1 < sig.size() &&
                           (IsSymbol(*sig[i + 1], ",") || IsSymbol(*sig[i + 1], ")"));
        if (!alone || depth != 0) return std::nullopt;
        // Without a column list the item's position is the table's column order. A list shorter
        // than the row gives "", and so nullopt.
        std::string column = item < columns.size() ? columns[item] : columns.empty() ? ColumnOfTable(db, table, item) : "";
        return TypeOf(db, table, column);
      }
    }
    return std::nullopt;
  }
  // column = ?, column < ?, column LIKE ? (SET and WHERE), or ? = column.
  if (at >= 2 && IsComparison(*sig[at - 1]) && IsName(*sig[at - 2])) {
    // The name is looked up in the first table only; one SQLite does not find there gives nullopt.
    return TypeOf(db, table, std::string(NameOf(*sig[at - 2])));
  }
  if (at + 2 < sig.size() && IsComparison(*sig[at + 1]) && IsName(*sig[at + 2])) {
    return TypeOf(db, table, std::string(NameOf(*sig[at + 2])));
  }
  return std::nullopt;
}

}  // namespace db_odbc
