#include "reading/note_regex.h"

#include <fmt/format.h>

// GCC 12 warns of maybe-uninitialized members inside its own <regex> when
// the sanitizers instrument it; the warning concerns the library's code.
// clang has no such warning (and would warn of the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "base/tool_error.h"

namespace dbutil {

struct NoteRegex::Compiled {
  std::regex regex;
};

NoteRegex::NoteRegex(const std::string& pattern, bool caseSensitive) {
  auto flags = std::regex::ECMAScript | std::regex::optimize;
  if (!caseSensitive) flags |= std::regex::icase;
  try {
    compiled_ = std::make_unique<Compiled>(Compiled{std::regex(pattern, flags)});
  } catch (const std::regex_error& error) {
    throw UsageError(
        fmt::format("--regex {} is not a regular expression: {}", pattern, error.what()));
  }
}

NoteRegex::~NoteRegex() = default;

bool NoteRegex::Matches(const char* begin, const char* end) const {
  try {
    return std::regex_search(begin, end, compiled_->regex);
  } catch (const std::regex_error& error) {
    throw std::runtime_error(error.what());
  }
}

}  // namespace dbutil

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
