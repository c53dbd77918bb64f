/*
 * Turns Access SQL into SQLite SQL in three rounds, each working on a fresh token list. The first
 * drops the star of DELETE and the qualifiers of SET targets and rewrites date literals, the
 * second rewrites operators, the third column definitions. Rules look ahead through the indices of
 * significant tokens and record their changes in TokenEdits, so token positions stay valid until
 * Apply joins the text. Tokens are views, so the text they were cut from must outlive them. The
 * first refusal ends the translation and is returned in place of SQL.
 */
#include "dialect.h"

#include "datetime_text.h"
#include "dialect_passes.h"
#include "text_util.h"

namespace db_odbc {

namespace {

// Narrower than IsWordByte: a digit or $ may continue a word but not begin one, so a$b is one word
// while $b is left for the parameter rule.
bool IsWordStart(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool IsWordChar(unsigned char c) { return IsWordByte(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Length of a quoted run starting at s[0] == open, ending at close; a doubled
// close character stands for itself.
size_t QuotedLength(std::string_view s, char close, bool doubling) {
  // Starts past the opening character. For 'it''s' the pair at 3 and 4 is skipped, the quote at 6
  // closes, and the length is 7. With no closing character the run takes the rest of the text.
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

// Operators of more than one character, longest first.
constexpr std::string_view kOperators[] = {"->>", "||", "<<", ">>", "<=", ">=", "<>", "!=", "==", "->"};

// Needs a non-empty s. The result is at least 1, which is what keeps the loop in TokenizeSql
// moving forward.
size_t TokenLength(std::string_view s, SqlTokenKind* kind) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t i = 1;
  if (IsSpace(c)) {
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kSpace;
    return i;
  }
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
    return QuotedLength(s, ']', false);
  }
  if (c == '#') {
    *kind = SqlTokenKind::kDateLiteral;
    return QuotedLength(s, '#', false);
  }
  if (IsWordStart(c)) {
    while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
    *kind = SqlTokenKind::kWord;
    return i;
  }
  if (IsDigit(c) || (c == '.' && s.size() > 1 && IsDigit(static_cast<unsigned char>(s[1])))) {
    // Letters are kept in the token for the sake of exponents and hex digits. In 1e-3 the sign at
    // 2 follows an e and precedes a digit, so i jumps to 4; 0x1E-3 is hex, so it stops at the sign
    // and gives 0x1E, - and 3.
    while (i < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i]);
      // An exponent's sign belongs to the number: 1e-3 is one token.
      if ((s[i - 1] == 'e' || s[i - 1] == 'E') && (d == '+' || d == '-') && i + 1 < s.size() &&
          IsDigit(static_cast<unsigned char>(s[i + 1])) && !(s.size() > 1 && (s[1] == 'x' || s[1] == 'X'))) {
        i += 2;
        continue;
      }
      if (!IsWordChar(d) && d != '.') break;
      ++i;
    }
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
  // The first match wins, so ->> has to be tried before ->, or it would split into -> and >.
  for (std::string_view op : kOperators) {
    if (s.substr(0, op.size()) == op) return op.size();
  }
  return 1;
}

// Indices of the significant tokens, so that rules can look ahead past spaces.
std::vector<size_t> SignificantIndices(const std::vector<SqlToken>& tokens) {
  std::vector<size_t> idx;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (Significant(tokens[i])) idx.push_back(i);
  }
  return idx;
}

// Drops "*" (and the space after it) of "DELETE * FROM".
void DropDeleteStar(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits) {
  if (sig.size() < 3) return;
  if (!IsKeyword(tokens[sig[0]], "DELETE") || !IsSymbol(tokens[sig[1]], "*") || !IsKeyword(tokens[sig[2]], "FROM")) return;
  // Stops short of FROM, so the space after DELETE remains as the separator. A comment between the
  // star and FROM goes too.
  for (size_t i = sig[1]; i < sig[2]; ++i) edits.Drop(i);
}

// Drops "t." of each SET target "t.c" in "UPDATE t SET ...".
void DropSetQualifiers(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits) {
  if (sig.size() < 3 || !IsKeyword(tokens[sig[0]], "UPDATE")) return;
  size_t k = 1;
  // UPDATE OR REPLACE t ... is SQLite's own form; leave it alone.
  if (!IsName(tokens[sig[k]]) || IsKeyword(tokens[sig[k]], "OR")) return;
  std::string_view table = NameOf(tokens[sig[k]]);
  ++k;
  // Any other token after the name, such as an alias or the dot of a schema name, leaves the
  // statement as it is.
  if (k >= sig.size() || !IsKeyword(tokens[sig[k]], "SET")) return;
  ++k;
  int depth = 0;
  bool at_target = true;  // right after SET or a top-level comma
  for (; k < sig.size(); ++k) {
    const SqlToken& t = tokens[sig[k]];
    // Past the assignments a qualifier is no longer a target. The depth test keeps a WHERE inside
    // a subquery from ending the scan early.
    if (depth == 0 && (IsKeyword(t, "WHERE") || IsKeyword(t, "FROM") || IsKeyword(t, "RETURNING"))) return;
    // Exactly "t.c =": a longer chain is no qualified column of t.
    if (at_target && depth == 0 && k + 3 < sig.size() && IsName(t) && EqualsIgnoreCase(NameOf(t), table) &&
        IsSymbol(tokens[sig[k + 1]], ".") && IsName(tokens[sig[k + 2]]) && IsSymbol(tokens[sig[k + 3]], "=")) {
      // "t", the dot and anything between them and the column name go.
      for (size_t i = sig[k]; i < sig[k + 2]; ++i) edits.Drop(i);
      // Moves to the column name; the loop's own step then lands on the equals sign.
      k += 2;
      at_target = false;
      continue;
    }
    at_target = false;
    if (IsSymbol(t, "(")) {
      ++depth;
    } else if (IsSymbol(t, ")")) {
      // An unmatched parenthesis must not take depth below zero, or later top-level commas would
      // no longer be seen as such.
      if (depth > 0) --depth;
    } else if (IsSymbol(t, ",") && depth == 0) {
      at_target = true;
    }
  }
}

Translation Refuse(const char* sqlstate, std::string message) {
  Translation t;
  t.sqlstate = sqlstate;
  t.message = std::move(message);
  return t;
}

std::string Quoted(const DateTimeParts& parts) { return "'" + FormatDateTime(parts) + "'"; }

// #...# literals and the ODBC escapes {d '...'}, {t '...'}, {ts '...'} as
// ISO text; any other escape ({fn ...}, {oj ...}, {call ...}) is refused.
bool TranslateLiterals(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits,
                       Translation* error) {
  for (size_t k = 0; k < sig.size(); ++k) {
    const SqlToken& t = tokens[sig[k]];
    if (t.kind == SqlTokenKind::kDateLiteral) {
      // Has to precede the slice below, which cuts one character from each end and would lose real
      // text if the closing # were absent.
      if (IsUnterminated(t)) {
        *error = Refuse("42000", "Syntax error: the date literal " + std::string(t.text) + " has no closing #");
        return false;
      }
      std::optional<DateTimeParts> parts = ParseAccessDateLiteral(t.text.substr(1, t.text.size() - 2));
      if (!parts) {
        *error = Refuse("22007", "Invalid datetime format: " + std::string(t.text));
        return false;
      }
      edits.Replace(sig[k], Quoted(*parts));
      continue;
    }
    if (!IsSymbol(t, "{")) continue;
    const bool literal = k + 3 < sig.size() && tokens[sig[k + 2]].kind == SqlTokenKind::kString &&
                         IsSymbol(tokens[sig[k + 3]], "}") &&
                         (IsKeyword(tokens[sig[k + 1]], "d") || IsKeyword(tokens[sig[k + 1]], "t") ||
                          IsKeyword(tokens[sig[k + 1]], "ts"));
    if (!literal) {
      *error = Refuse("HYC00", "Optional feature not implemented: ODBC escape sequences other than {d '...'}, "
                               "{t '...'} and {ts '...'}");
      return false;
    }
    std::string_view kind = tokens[sig[k + 1]].text;
    std::string_view quoted = tokens[sig[k + 2]].text;
    std::optional<DateTimeParts> parts =
        quoted.size() >= 2 ? ParseIsoDateTime(quoted.substr(1, quoted.size() - 2)) : std::nullopt;
    // The value must have exactly the parts its escape names: {d '...'} with a time in it is
    // refused, and so is {ts '...'} with only a date.
    const bool fits = parts && (EqualsIgnoreCase(kind, "d")   ? parts->has_date && !parts->has_time
                                : EqualsIgnoreCase(kind, "t") ? parts->has_time && !parts->has_date
                                                              : parts->has_date && parts->has_time);
    if (!fits) {
      *error = Refuse("22007", "Invalid datetime format: {" + std::string(kind) + " " + std::string(quoted) + "}");
      return false;
    }
    edits.Replace(sig[k], Quoted(*parts));
    // The literal took the place of the opening brace, so everything up to the closing one goes,
    // spaces and comments included.
    for (size_t i = sig[k] + 1; i <= sig[k + 3]; ++i) edits.Drop(i);
    k += 3;
  }
  return true;
}

}  // namespace

std::string TokenEdits::Apply() const {
  std::string out;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    // Text put before or after a token is written even when the token itself was dropped.
    out += before_[i];
    if (replace_[i]) {
      out += *replace_[i];
    } else {
      out += tokens_[i].text;
    }
    out += after_[i];
  }
  return out;
}

bool TokenEdits::changed() const {
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (replace_[i] || !before_[i].empty() || !after_[i].empty()) return true;
  }
  return false;
}

// Walks the token as QuotedLength does, since a last character equal to the quote proves nothing:
// in 'it'' the final two quotes are a pair, so the string is still open. Other kinds give false,
// even a comment that was never closed.
bool IsUnterminated(const SqlToken& token) {
  char close = 0;
  bool doubling = true;
  switch (token.kind) {
    case SqlTokenKind::kString: close = '\''; break;
    case SqlTokenKind::kDateLiteral: close = '#'; doubling = false; break;
    case SqlTokenKind::kQuotedName:
      close = token.text[0] == '[' ? ']' : token.text[0];
      doubling = token.text[0] != '[';
      break;
    default: return false;
  }
  const std::string_view s = token.text;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (doubling && i + 1 < s.size() && s[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1 != s.size();
  }
  return true;
}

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

Translation TranslateAccessSql(std::string_view sql) {
  Translation result;
  std::vector<SqlToken> tokens = TokenizeSql(sql);
  std::vector<size_t> sig = SignificantIndices(tokens);
  TokenEdits edits(tokens);
  DropDeleteStar(tokens, sig, edits);
  DropSetQualifiers(tokens, sig, edits);
  if (!TranslateLiterals(tokens, sig, edits, &result)) return result;
  // The result needs a name of its own because the tokens of the next pass point into it.
  const std::string edited = edits.changed() ? edits.Apply() : std::string(sql);
  std::string operators;
  if (!TranslateOperators(TokenizeSql(edited), &operators, &result)) return result;
  // Column types last: what they add has no operator in it, so a text
  // translated once translates to itself.
  const std::vector<SqlToken> third = TokenizeSql(operators);
  const std::vector<size_t> third_sig = SignificantIndices(third);
  TokenEdits columns(third);
  if (!EditColumnDefinitions(third, third_sig, columns, &result)) return result;
  // Apply still reads operators through the tokens of third, so the string is moved out only when
  // there is nothing to apply.
  result.sql = columns.changed() ? columns.Apply() : std::move(operators);
  return result;
}

}  // namespace db_odbc
