#include "platform/system_error.h"

#include <cstring>
#include <string_view>

namespace db_utils::platform {
namespace {

// strerror_r comes in two shapes: the GNU one returns the message (which may
// or may not live in buf), the XSI one returns 0 and fills buf. Overloading
// on the return type picks whichever this C library declares.
[[maybe_unused]] const char* MessageOf(char* gnu_result, const char* /*buf*/) {
  return gnu_result;
}
[[maybe_unused]] const char* MessageOf(int xsi_result, const char* buf) {
  return xsi_result == 0 ? buf : nullptr;
}

constexpr std::string_view kSpace = " \t\r\n\v\f";

}  // namespace

std::string SystemErrorText(int err) {
  char buf[256];
  buf[0] = '\0';
  const char* message = MessageOf(::strerror_r(err, buf, sizeof buf), buf);
  std::string_view text = message != nullptr ? std::string_view(message) : std::string_view();
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "Unknown error " + std::to_string(err);
  std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace db_utils::platform
