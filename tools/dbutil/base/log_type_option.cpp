#include "base/log_type_option.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>

#include "base/tool_error.h"
#include "log/log_types.h"

namespace dbutil {

int32_t ParseLogType(const std::string& text) {
  if (const int32_t named = db_utils::LogTypeOfName(text.c_str()); named != 0) return named;
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size() && value != 0 && value >= INT32_MIN && value <= INT32_MAX) {
      return static_cast<int32_t>(value);
    }
  } catch (const std::exception&) {
  }
  std::string names;
  for (const db_utils::NamedLogType& named : db_utils::kNamedLogTypes) {
    names += fmt::format("{}{}", names.empty() ? "" : ", ", named.name);
  }
  throw UsageError(fmt::format("--type {} is not a log type; use {} or a nonzero number", text,
                               names));
}

std::string LogTypeName(int32_t type) {
  const char* name = db_utils::LogTypeName(type);
  return name != nullptr ? name : fmt::format("{}", type);
}

}  // namespace dbutil
