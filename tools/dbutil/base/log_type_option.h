// Log types as the operator writes and reads them: by the names the library
// gives its own types (log/log_types.h), or by number.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace dbutil {

// "system", "user", "network", "event" or a nonzero number; anything else
// is a UsageError.
int32_t ParseLogType(const std::string& text);

// The type's name, or its number for a type of the host's own.
std::string LogTypeName(int32_t type);

}  // namespace dbutil
