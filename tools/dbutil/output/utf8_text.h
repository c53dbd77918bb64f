// The host's notes are bytes in its code page, mostly UTF-8 but not always.
// Every machine-read form (JSON, JSON lines, CSV) carries them as UTF-8 of
// one rule: each ill-formed part becomes U+FFFD, one per maximal subpart as
// Unicode recommends (a lead byte with the continuation bytes that still
// fit it; any other stray byte alone). It is the rule nlohmann/json's
// replacing dump follows, so a note reads the same in every form.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbutil {

// One step through UTF-8 at text[i]: the length of the well-formed sequence
// there with its code point, or, when the bytes there are ill-formed, the
// length of their maximal subpart (at least 1) with `valid` false.
struct Utf8Step {
  size_t length = 1;
  uint32_t point = 0;
  bool valid = false;
};
Utf8Step StepUtf8(std::string_view text, size_t i);

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The text with each ill-formed part replaced by U+FFFD, appended to out.
void AppendValidUtf8(std::string& out, std::string_view text);
std::string ValidUtf8(std::string_view text);

}  // namespace dbutil
