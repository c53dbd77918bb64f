// The value of a --type option: a log type by name or by number.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <string>

namespace dbutil {

// "system", "user", "network", "event" or a nonzero number; anything else
// is a UsageError.
int32_t ParseLogType(const std::string& text);

}  // namespace dbutil
