// Fixed text fields of the library's records: a value that does not fit is
// refused on the command line instead of being cut.
#pragma once

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/tool_error.h"

namespace dbutil {

// Copies value into field[N] (NUL included); UsageError naming the option
// when it holds more than N-1 bytes.
template <size_t N>
void CopyField(char (&field)[N], const std::string& value, const char* option) {
  if (value.size() > N - 1) {
    throw UsageError(fmt::format("{} takes at most {} bytes; \"{}\" has {}", option, N - 1,
                                 value, value.size()));
  }
  std::snprintf(field, N, "%s", value.c_str());
}

// The text of a NUL-terminated field that may fill its whole array.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}

}  // namespace dbutil
