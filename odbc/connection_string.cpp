/*
 * Turns connection string text into key/value pairs, and writes single attributes in a form the
 * parser can read back. Parse walks the text once by index, each round consuming one piece up to
 * and including its ';', and looks in its own result before storing a pair. Parsing and formatting
 * share one whitespace test, so a value whose outer spaces would be trimmed is written in braces.
 */
#include "connection_string.h"

#include "text_util.h"

namespace db_odbc {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

ConnectionString ConnectionString::Parse(std::string_view text) {
  ConnectionString result;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Key: up to '=' or ';'.
    size_t key_start = i;
    while (i < n && text[i] != '=' && text[i] != ';') ++i;
    std::string key(Trim(text.substr(key_start, i - key_start)));
    if (i >= n || text[i] == ';') {  // a key without value is ignored
      ++i;
      continue;
    }
    ++i;  // '='
    while (i < n && IsSpace(text[i])) ++i;
    std::string value;
    if (i < n && text[i] == '{') {
      ++i;
      while (i < n) {
        if (text[i] == '}') {
          // A doubled brace is data, a single one ends the value: {a}}b} reads as a}b.
          if (i + 1 < n && text[i + 1] == '}') {
            value.push_back('}');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(text[i++]);
      }
      // Anything between the closing brace and ';' is dropped.
      while (i < n && text[i] != ';') ++i;
    } else {
      size_t value_start = i;
      while (i < n && text[i] != ';') ++i;
      value = std::string(Trim(text.substr(value_start, i - value_start)));
    }
    if (i < n) ++i;  // ';'
    if (key.empty()) continue;
    // An empty value counts as present, so "UID=;uid=x" keeps the empty one.
    if (!result.Get(key)) result.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

std::optional<std::string> ConnectionString::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (EqualsIgnoreCase(k, key)) return v;
  }
  return std::nullopt;
}

std::string FormatAttribute(std::string_view key, std::string_view value) {
  // '=' needs no braces, because Parse splits a piece at its first '=' and reads a bare value on
  // to ';'.
  bool needs_braces = value.find_first_of(";{}") != std::string_view::npos ||
                      (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back())));
  std::string out(key);
  out.push_back('=');
  if (!needs_braces) {
    out.append(value);
  } else {
    out.push_back('{');
    for (char c : value) {
      out.push_back(c);
      if (c == '}') out.push_back('}');
    }
    out.push_back('}');
  }
  out.push_back(';');
  return out;
}

}  // namespace db_odbc
