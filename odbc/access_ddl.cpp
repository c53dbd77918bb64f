// Column definitions of CREATE TABLE and ALTER TABLE ... ADD [COLUMN]: the
// Access types a client declares behave as in Access.
//  - YESNO, BIT, LOGICAL, BOOLEAN: never NULL; a NULL (or no value) put
//    into one stores No: NOT NULL ON CONFLICT REPLACE DEFAULT 0.
//  - NUMERIC(p,s), DECIMAL(p,s), MONEY, CURRENCY: declared "TEXT NUMERIC(p,s)
//    COLLATE DECIMAL", so that SQLite keeps the exact decimal text (its
//    NUMERIC affinity would turn it into a double) and compares values as
//    numbers (the connection's DECIMAL collation).
//  - MEMO, NOTE, STRING and the other text types whose names SQLite reads as
//    NUMERIC: TEXT in front, so "0012" stays "0012".
//  - Every text column compares without regard to case, as in Access:
//    COLLATE NOCASE unless the column names a collation.
//  - COUNTER / AUTOINCREMENT (Access's AutoNumber): INTEGER PRIMARY KEY
//    AUTOINCREMENT; a seed other than (1, 1) is refused.
// A column that names its own NOT NULL or COLLATE keeps it.
#include "declared_type.h"
#include "dialect_passes.h"

namespace db_odbc {

namespace {

bool IsConstraintStart(const SqlToken& t) {
  static constexpr std::string_view kWords[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",      "UNIQUE", "CHECK",
                                                "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
  if (t.kind != SqlTokenKind::kWord) return false;
  for (std::string_view w : kWords) {
    if (EqualsIgnoreCase(t.text, w)) return true;
  }
  return false;
}

bool IsTableConstraint(const SqlToken& t) {
  static constexpr std::string_view kWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
  if (t.kind != SqlTokenKind::kWord) return false;
  for (std::string_view w : kWords) {
    if (EqualsIgnoreCase(t.text, w)) return true;
  }
  return false;
}

class ColumnEditor {
 public:
  ColumnEditor(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits)
      : t_(tokens), sig_(sig), edits_(edits) {}

  const SqlToken& Tok(size_t k) const { return t_[sig_[k]]; }

  // The sig position of the ')' that closes the '(' at k, or npos.
  size_t Closing(size_t k, size_t end) const {
    int depth = 0;
    for (size_t i = k; i < end; ++i) {
      if (IsSymbol(Tok(i), "(")) ++depth;
      if (IsSymbol(Tok(i), ")") && --depth == 0) return i;
    }
    return std::string::npos;
  }

  // One column definition at sig positions [first, last].
  bool Edit(size_t first, size_t last, Translation* error) {
    if (first > last || !IsName(Tok(first)) || IsTableConstraint(Tok(first))) return true;
    // An unterminated literal runs to the end of the text, over whatever
    // would be added after it: SQLite refuses the definition as written.
    for (size_t i = first; i <= last; ++i) {
      if (IsUnterminated(Tok(i))) return true;
    }
    size_t k = first + 1;
    const size_t type_first = k;
    while (k <= last && Tok(k).kind == SqlTokenKind::kWord && !IsConstraintStart(Tok(k))) ++k;
    if (k == type_first) return true;  // no type
    const size_t type_words = k - type_first;
    size_t type_last = k - 1;
    bool has_args = false;
    if (k <= last && IsSymbol(Tok(k), "(")) {
      size_t close = Closing(k, last + 1);
      if (close == std::string::npos) return true;
      has_args = true;
      type_last = close;
      k = close + 1;
    }
    // A definition that goes on with anything but constraints is not one
    // this pass understands; SQLite will judge it as written.
    if (k <= last && !IsConstraintStart(Tok(k))) return true;
    bool has_collate = false, has_not_null = false, has_default = false, has_primary = false, generated = false;
    size_t key_at = std::string::npos;
    int depth = 0;
    for (size_t i = k; i <= last; ++i) {
      const SqlToken& c = Tok(i);
      if (IsSymbol(c, "(")) ++depth;
      if (IsSymbol(c, ")") && --depth < 0) return true;  // not a definition this pass understands
      if (depth != 0) continue;
      if (IsKeyword(c, "COLLATE")) has_collate = true;
      if (IsKeyword(c, "NOT") && i + 1 <= last && IsKeyword(Tok(i + 1), "NULL")) has_not_null = true;
      if (IsKeyword(c, "DEFAULT")) has_default = true;
      if (IsKeyword(c, "GENERATED") || IsKeyword(c, "AS")) generated = true;
      if (IsKeyword(c, "PRIMARY") && i + 1 <= last && IsKeyword(Tok(i + 1), "KEY")) {
        has_primary = true;
        key_at = i + 1;
        if (key_at + 1 <= last && (IsKeyword(Tok(key_at + 1), "ASC") || IsKeyword(Tok(key_at + 1), "DESC"))) ++key_at;
      }
    }
    if (depth != 0) return true;
    const std::string_view word = Tok(type_first).text;
    std::string decl;
    for (size_t i = sig_[type_first]; i <= sig_[type_last]; ++i) decl.append(t_[i].text);
    const DeclaredType type = ClassifyDeclaredType(decl);
    const size_t end = sig_[last];

    if (EqualsIgnoreCase(word, "COUNTER") || EqualsIgnoreCase(word, "AUTOINCREMENT")) {
      // COUNTER or COUNTER(seed, step), nothing else.
      if (type_words != 1) return true;
      if (has_args) {
        std::string args;
        for (size_t i = sig_[type_first + 1]; i <= sig_[type_last]; ++i) {
          if (Significant(t_[i])) args.append(t_[i].text);
        }
        if (args != "(1,1)") {
          error->sqlstate = "HYC00";
          error->message = "Optional feature not implemented: an AutoNumber column that starts or steps other than by 1";
          return false;
        }
      }
      edits_.Replace(sig_[type_first], has_primary ? "INTEGER" : "INTEGER PRIMARY KEY AUTOINCREMENT");
      for (size_t i = sig_[type_first] + 1; i <= sig_[type_last]; ++i) edits_.Drop(i);
      if (has_primary) edits_.After(sig_[key_at], " AUTOINCREMENT");
      return true;
    }
    if (type.by_name && type.kind == ValueKind::kBit && !has_not_null && !generated) {
      edits_.After(end, has_default ? " NOT NULL ON CONFLICT REPLACE" : " NOT NULL ON CONFLICT REPLACE DEFAULT 0");
      return true;
    }
    if (type.by_name && (type.kind == ValueKind::kDecimal || type.kind == ValueKind::kText)) {
      if (NeedsTextAffinity(word)) edits_.Before(sig_[type_first], "TEXT ");
      if (!has_collate) edits_.After(end, type.kind == ValueKind::kDecimal ? " COLLATE DECIMAL" : " COLLATE NOCASE");
    }
    return true;
  }

 private:
  const std::vector<SqlToken>& t_;
  const std::vector<size_t>& sig_;
  TokenEdits& edits_;
};

}  // namespace

bool EditColumnDefinitions(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits,
                           Translation* error) {
  if (sig.size() < 4) return true;
  ColumnEditor editor(tokens, sig, edits);
  auto tok = [&](size_t k) -> const SqlToken& { return tokens[sig[k]]; };
  size_t k = 0;
  if (IsKeyword(tok(0), "ALTER") && IsKeyword(tok(1), "TABLE")) {
    // ALTER TABLE [schema.]t ADD [COLUMN] definition
    k = 2;
    while (k + 1 < sig.size() && IsSymbol(tok(k + 1), ".")) k += 2;
    ++k;
    if (k >= sig.size() || !IsKeyword(tok(k), "ADD")) return true;
    ++k;
    if (k < sig.size() && IsKeyword(tok(k), "COLUMN")) ++k;
    size_t last = sig.size() - 1;
    while (last > k && IsSymbol(tok(last), ";")) --last;
    return k < sig.size() ? editor.Edit(k, last, error) : true;
  }
  if (!IsKeyword(tok(0), "CREATE")) return true;
  k = 1;
  if (IsKeyword(tok(k), "TEMP") || IsKeyword(tok(k), "TEMPORARY")) ++k;
  if (k >= sig.size() || !IsKeyword(tok(k), "TABLE")) return true;
  ++k;
  if (k + 2 < sig.size() && IsKeyword(tok(k), "IF") && IsKeyword(tok(k + 1), "NOT") && IsKeyword(tok(k + 2), "EXISTS")) {
    k += 3;
  }
  ++k;  // the table's name
  while (k + 1 < sig.size() && IsSymbol(tok(k), ".")) k += 2;
  if (k >= sig.size() || !IsSymbol(tok(k), "(")) return true;  // CREATE TABLE ... AS SELECT
  const size_t close = editor.Closing(k, sig.size());
  if (close == std::string::npos) return true;
  size_t first = k + 1;
  int depth = 0;
  for (size_t i = k + 1; i <= close; ++i) {
    const SqlToken& t = tok(i);
    if (i < close && IsSymbol(t, "(")) ++depth;
    if (i < close && IsSymbol(t, ")")) --depth;
    if (i == close || (depth == 0 && IsSymbol(t, ","))) {
      if (i > first && !editor.Edit(first, i - 1, error)) return false;
      first = i + 1;
    }
  }
  return true;
}

}  // namespace db_odbc
