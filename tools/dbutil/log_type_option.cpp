#include "log_type_option.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>

#include "tool_error.h"

namespace dbutil {

int32_t ParseLogType(const std::string& text) {
  if (text == "system") return 1;
  if (text == "user") return 2;
  if (text == "network") return 3;
  if (text == "event") return 4;
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size() && value != 0 && value >= INT32_MIN && value <= INT32_MAX) {
      return static_cast<int32_t>(value);
    }
  } catch (const std::exception&) {
  }
  throw UsageError(fmt::format(
      "--type {} is not a log type; use system, user, network, event or a nonzero number", text));
}

}  // namespace dbutil
