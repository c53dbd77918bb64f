/*
 * Bounded printf in which a cut text and a failed format both return false.
 */
#include "frame/text_buffer.h"

#include <cstdio>

namespace db_utils {

bool FormatTextV(char* buf, std::size_t size, const char* format, std::va_list args) {
  if (buf == nullptr || size == 0) return false;
  int n = std::vsnprintf(buf, size, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return false;
  }
  // n leaves out the terminator: with size 8, 7 characters fit and 8 are cut.
  return static_cast<std::size_t>(n) < size;
}

bool FormatText(char* buf, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  bool fit = FormatTextV(buf, size, format, args);
  va_end(args);
  return fit;
}

}  // namespace db_utils
