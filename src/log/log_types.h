// The log types that the library's own entry points write, and the names by
// which the operator tool shows and reads them. A host may log any other
// nonzero number through _db_log_Insert or _db_log_Direct; such a type has
// no name and is shown as its number.
//
// Thread-safety: constants and a pure lookup.
#pragma once

#include <cstdint>
#include <cstring>

namespace db_utils {

inline constexpr int32_t kLogTypeSystem = 1;   // _db_log_System, _db_log_SystemForced
inline constexpr int32_t kLogTypeUser = 2;     // _db_log_User
inline constexpr int32_t kLogTypeNetwork = 3;  // _db_log_Network
inline constexpr int32_t kLogTypeEvent = 4;    // _db_log_Event

struct NamedLogType {
  int32_t type;
  const char* name;
};

inline constexpr NamedLogType kNamedLogTypes[] = {
    {kLogTypeSystem, "system"},
    {kLogTypeUser, "user"},
    {kLogTypeNetwork, "network"},
    {kLogTypeEvent, "event"},
};

// The name of a type, or nullptr for a type of the host's own.
inline const char* LogTypeName(int32_t type) {
  for (const NamedLogType& named : kNamedLogTypes) {
    if (named.type == type) return named.name;
  }
  return nullptr;
}

// The type of a name (case-sensitive), or 0 when no type has that name.
inline int32_t LogTypeOfName(const char* name) {
  for (const NamedLogType& named : kNamedLogTypes) {
    if (std::strcmp(named.name, name) == 0) return named.type;
  }
  return 0;
}

}  // namespace db_utils
