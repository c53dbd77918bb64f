// Parser for ODBC connection strings: "KEY=value; KEY2={value; with braces}".
//
// Keys are matched without regard to ASCII case; spaces around keys, values,
// '=' and ';' are dropped; a value in braces is taken verbatim up to the
// closing brace, where "}}" stands for one '}'. The first occurrence of a key
// wins, as the ODBC rules for SQLDriverConnect ask.
//
// Thread-safety: ConnectionString is a plain value; const methods may be
// called from several threads at once, mutation needs exclusive access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db_odbc {

class ConnectionString {
 public:
  // Never fails: malformed pieces (a key without '=', an unclosed brace) are
  // kept as far as they can be read.
  static ConnectionString Parse(std::string_view text);

  // Value of the key, if present (case-insensitive key match).
  std::optional<std::string> Get(std::string_view key) const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Writes one attribute the way Parse reads it back: braces are added when the
// value holds ';', '{', '}' or leading/trailing spaces.
std::string FormatAttribute(std::string_view key, std::string_view value);

}  // namespace db_odbc
