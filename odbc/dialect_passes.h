// The passes of the dialect translation (dialect.cpp runs them in order)
// and the token helpers they share.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialect.h"
#include "text_util.h"

namespace db_odbc {

// A byte that continues an identifier or keyword (also any byte of a
// multi-byte UTF-8 character).
inline bool IsWordByte(unsigned char c) {
  return c == '_' || c == '$' || c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool Significant(const SqlToken& t) { return t.kind != SqlTokenKind::kSpace && t.kind != SqlTokenKind::kComment; }

inline bool IsKeyword(const SqlToken& t, std::string_view word) {
  return t.kind == SqlTokenKind::kWord && EqualsIgnoreCase(t.text, word);
}

inline bool IsSymbol(const SqlToken& t, std::string_view s) { return t.kind == SqlTokenKind::kSymbol && t.text == s; }

inline bool IsName(const SqlToken& t) { return t.kind == SqlTokenKind::kWord || t.kind == SqlTokenKind::kQuotedName; }

// The name an identifier token stands for, without its quotes.
inline std::string_view NameOf(const SqlToken& t) {
  if (t.kind == SqlTokenKind::kQuotedName && t.text.size() >= 2) return t.text.substr(1, t.text.size() - 2);
  return t.text;
}

// Edits of a token list: text put before a token, in its place, or after it.
// The output is every token's before + (replacement or own text) + after.
class TokenEdits {
 public:
  explicit TokenEdits(const std::vector<SqlToken>& tokens)
      : tokens_(tokens), before_(tokens.size()), after_(tokens.size()), replace_(tokens.size()) {}
  void Before(size_t i, std::string_view text) { before_[i].append(text); }
  void After(size_t i, std::string_view text) { after_[i].append(text); }
  void Replace(size_t i, std::string text) { replace_[i] = std::move(text); }
  void Drop(size_t i) { replace_[i] = std::string(); }
  bool changed() const;
  std::string Apply() const;

 private:
  const std::vector<SqlToken>& tokens_;
  std::vector<std::string> before_, after_;
  std::vector<std::optional<std::string>> replace_;
};

// Column definitions of CREATE TABLE and ALTER TABLE ... ADD COLUMN: the
// Access column types made to behave as in Access. sig holds the indices of
// the significant tokens. False, with *error set, for a column type the
// driver refuses.
bool EditColumnDefinitions(const std::vector<SqlToken>& tokens, const std::vector<size_t>& sig, TokenEdits& edits,
                           Translation* error);

// Access operators as calls of the connection's access_* functions. Returns
// the translated text, or false with *error set.
bool TranslateOperators(const std::vector<SqlToken>& tokens, std::string* out, Translation* error);

}  // namespace db_odbc
