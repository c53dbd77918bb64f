// --regex: a Perl-compatible regular expression (PCRE2, compiled to machine
// code by its JIT where the platform has one) that a note must contain a
// match of. Notes are matched as UTF-8: a character is a code point, and
// bytes that are not UTF-8 never match as part of one (PCRE2's
// MATCH_INVALID_UTF), so a note from a host that writes another code page
// is searched without error. Case is folded unless case-sensitive (Unicode
// simple case folding).
//
// Thread-safety: a NoteRegex belongs to one thread at a time (it keeps the
// match data of its last match).
#pragma once

#include <memory>
#include <string>

namespace dbutil {

class NoteRegex {
 public:
  // Throws UsageError when the pattern is no regular expression, naming
  // where it went wrong.
  NoteRegex(const std::string& pattern, bool caseSensitive);
  ~NoteRegex();
  NoteRegex(const NoteRegex&) = delete;
  NoteRegex& operator=(const NoteRegex&) = delete;

  // Whether the text holds a match. Throws std::runtime_error when the
  // expression is too complex to match against this text (PCRE2's match
  // or depth limit).
  bool Matches(const char* begin, const char* end) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace dbutil
