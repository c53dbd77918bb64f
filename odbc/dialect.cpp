/*
 * Splits SQL text into tokens that are views into the input, then rebuilds the text without the
 * tokens that two rules have marked. The rules never edit text: each one sets flags in a shared
 * vector with one entry per token, and a final pass copies whatever is unmarked. They work through
 * a list of indices that passes over spaces and comments, so layout between keywords does not
 * affect matching.
 */
#include "dialect.h"

#include "text_util.h"

namespace db_odbc {

namespace {

// Every byte from 0x80 up counts as a letter, so a UTF-8 name such as "é" stays in one word token
// instead of falling apart into symbols.
bool IsWordStart(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool IsWordChar(unsigned char c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Length of a quoted run starting at s[0] == open, ending at close; a doubled
// close character stands for itself.
size_t QuotedLength(std::string_view s, char close, bool doubling) {
  // Starts past the opening quote. For 'it''s' the pair at offsets 3 and 4 is skipped together,
  // and the quote at offset 6 ends the run with length 7.
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == close) {
      if (doubling && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// Needs a non-empty view, since it reads s[0] at once. The first character, sometimes with the
// second, picks the kind, and the result is at least 1, which keeps the loop in TokenizeSql
// moving.
size_t TokenLength(std::string_view s, SqlTokenKind* kind) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t i = 1;
  if (IsSpace(c)) {
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kSpace;
    return i;
  }
  // The newline is left out of the comment and starts the next space token. A single '-' falls
  // through to the symbol case.
  if (c == '-' && s.size() > 1 && s[1] == '-') {
    while (i < s.size() && s[i] != '\n') ++i;
    *kind = SqlTokenKind::kComment;
    return i;
  }
  if (c == '/' && s.size() > 1 && s[1] == '*') {
    size_t end = s.find("*/", 2);
    *kind = SqlTokenKind::kComment;
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  if (c == '\'') {
    *kind = SqlTokenKind::kString;
    return QuotedLength(s, '\'', true);
  }
  if (c == '"') {
    *kind = SqlTokenKind::kQuotedName;
    return QuotedLength(s, '"', true);
  }
  if (c == '`') {
    *kind = SqlTokenKind::kQuotedName;
    return QuotedLength(s, '`', true);
  }
  if (c == '[') {
    *kind = SqlTokenKind::kQuotedName;
    // Brackets have no doubling here: the first ']' ends the name.
    return QuotedLength(s, ']', false);
  }
  if (IsWordStart(c)) {
    while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kWord;
    return i;
  }
  // A dot begins a number only when a digit follows, so the dot in "t.a" stays a symbol, which the
  // SET rule depends on. Exponent signs are split off: "1e-5" gives "1e", "-" and "5", which join
  // up again unchanged on output.
  if (IsDigit(c) || (c == '.' && s.size() > 1 && IsDigit(static_cast<unsigned char>(s[1])))) {
    while (i < s.size() && (IsWordChar(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    *kind = SqlTokenKind::kNumber;
    return i;
  }
  if (c == '?') {
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kParameter;
    return i;
  }
  if ((c == ':' || c == '@' || c == '$') && s.size() > 1 && IsWordChar(static_cast<unsigned char>(s[1]))) {
    while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kParameter;
    return i;
  }
  *kind = SqlTokenKind::kSymbol;
  return 1;
}

bool Significant(const SqlToken& t) { return t.kind != SqlTokenKind::kSpace && t.kind != SqlTokenKind::kComment; }

// Quoted names never match, so a table called [SET] is not taken for the keyword.
bool IsKeyword(const SqlToken& t, std::string_view word) {
  return t.kind == SqlTokenKind::kWord && EqualsIgnoreCase(t.text, word);
}

bool IsSymbol(const SqlToken& t, char c) { return t.kind == SqlTokenKind::kSymbol && t.text.size() == 1 && t.text[0] == c; }

// The name an identifier token stands for, without its quotes.
std::string_view NameOf(const SqlToken& t) {
  // The size test keeps a lone opening quote at the end of the input from being cut to a negative
  // length.
  if (t.kind == SqlTokenKind::kQuotedName && t.text.size() >= 2) return t.text.substr(1, t.text.size() - 2);
  return t.text;
}

bool IsName(const SqlToken& t) { return t.kind == SqlTokenKind::kWord || t.kind == SqlTokenKind::kQuotedName; }

// Indices of the significant tokens, so that rules can look ahead past spaces.
std::vector<size_t> SignificantIndices(const std::vector<SqlToken>& tokens) {
  std::vector<size_t> idx;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (Significant(tokens[i])) idx.push_back(i);
  }
  return idx;
}

// Marks "*" (and the space after it) of "DELETE * FROM".
void DropDeleteStar(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, std::vector<bool>& drop) {
  if (sig.size() < 3) return;
  if (!IsKeyword(tokens[sig[0]], "DELETE") || !IsSymbol(tokens[sig[1]], '*') || !IsKeyword(tokens[sig[2]], "FROM")) return;
  // "DELETE * FROM t" has DELETE at 0, the star at 2 and FROM at 4. Tokens 2 and 3 are marked, and
  // the space at 1 still separates the two words.
  for (size_t i = sig[1]; i < sig[2]; ++i) drop[i] = true;
}

// Marks "t." of each SET target "t.c" in "UPDATE t SET ...".
void DropSetQualifiers(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, std::vector<bool>& drop) {
  if (sig.size() < 3 || !IsKeyword(tokens[sig[0]], "UPDATE")) return;
  size_t k = 1;
  // UPDATE OR REPLACE t ... is SQLite's own form; leave it alone.
  if (!IsName(tokens[sig[k]]) || IsKeyword(tokens[sig[k]], "OR")) return;
  std::string_view table = NameOf(tokens[sig[k]]);
  ++k;
  if (k >= sig.size() || !IsKeyword(tokens[sig[k]], "SET")) return;
  ++k;
  int depth = 0;
  // In "SET t.a = t.b, t.c = 1" this is true at t.a and t.c but false at t.b, so the qualifier on
  // the value side survives.
  bool at_target = true;  // right after SET or a top-level comma
  for (; k < sig.size(); ++k) {
    const SqlToken& t = tokens[sig[k]];
    // The assignment list ends here. Commas in a later FROM or RETURNING list would otherwise look
    // like the start of new targets.
    if (depth == 0 && (IsKeyword(t, "WHERE") || IsKeyword(t, "FROM") || IsKeyword(t, "RETURNING"))) return;
    if (at_target && depth == 0 && k + 2 < sig.size() && IsName(t) && EqualsIgnoreCase(NameOf(t), table) &&
        IsSymbol(tokens[sig[k + 1]], '.') && IsName(tokens[sig[k + 2]])) {
      // "t", the dot and anything between them and the column name go.
      for (size_t i = sig[k]; i < sig[k + 2]; ++i) drop[i] = true;
      // Moves to the column name; the loop's own increment then steps past it.
      k += 2;
      at_target = false;
      continue;
    }
    at_target = false;
    // Commas inside parentheses, as in max(a, b), separate arguments and must not start a new
    // target.
    if (IsSymbol(t, '(')) {
      ++depth;
    } else if (IsSymbol(t, ')')) {
      if (depth > 0) --depth;
    } else if (IsSymbol(t, ',') && depth == 0) {
      at_target = true;
    }
  }
}

}  // namespace

// The token texts point into the caller's buffer, which has to outlive the returned vector.
std::vector<SqlToken> TokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  size_t pos = 0;
  while (pos < sql.size()) {
    SqlTokenKind kind;
    size_t len = TokenLength(sql.substr(pos), &kind);
    tokens.push_back({kind, sql.substr(pos, len)});
    pos += len;
  }
  return tokens;
}

std::string RewriteAccessSql(std::string_view sql) {
  std::vector<SqlToken> tokens = TokenizeSql(sql);
  std::vector<size_t> sig = SignificantIndices(tokens);
  // Both rules mark against the same token list, so indices stay valid and neither rule sees the
  // other's effect.
  std::vector<bool> drop(tokens.size(), false);
  DropDeleteStar(tokens, sig, drop);
  DropSetQualifiers(tokens, sig, drop);
  std::string out;
  out.reserve(sql.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!drop[i]) out.append(tokens[i].text);
  }
  return out;
}

}  // namespace db_odbc
