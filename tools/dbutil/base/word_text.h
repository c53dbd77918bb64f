// Small pieces of the tool's sentences: a count with its noun in the right
// number, and the word an operator most likely meant.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbutil {

// "1 row", "2 rows", "0 rows"; `many` for a plural that is not one + "s".
std::string Counted(uint64_t count, std::string_view one, std::string_view many = {});

// The candidate closest to a mistyped word, when it is close enough to be
// what was meant: at most one edit (a letter added, dropped, changed, or
// two swapped) for a short word, two for one of five letters or more. The
// first of equally close candidates.
std::optional<std::string> ClosestWord(std::string_view word,
                                       const std::vector<std::string>& candidates);

// "a", "a or b", "a, b or c".
std::string Alternatives(const std::vector<std::string>& words);

}  // namespace dbutil
