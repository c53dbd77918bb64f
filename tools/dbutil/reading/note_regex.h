// --regex: an ECMAScript regular expression (C++ std::regex) that a note
// must contain a match of, ASCII case folded unless case-sensitive. The
// standard library's regex headers stay inside note_regex.cpp.
//
// Thread-safety: Matches may be called from several threads at once.
#pragma once

#include <memory>
#include <string>

namespace dbutil {

class NoteRegex {
 public:
  // Throws UsageError when the pattern is no regular expression.
  NoteRegex(const std::string& pattern, bool caseSensitive);
  ~NoteRegex();
  NoteRegex(const NoteRegex&) = delete;
  NoteRegex& operator=(const NoteRegex&) = delete;

  // Whether the text holds a match. Throws std::runtime_error when the
  // expression is too complex to match against this text.
  bool Matches(const char* begin, const char* end) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace dbutil
