// What writes aside leave behind when a crash or a power cut stops them
// before their rename: files named by SiblingTempFile (IsSiblingTempName)
// that nothing will place any more. No listing by suffix and no exact name
// ever reads them as data; this removes them at a start.
//
// Thread-safety: free function without state; safe from any thread and
// beside writers in other processes (a write in progress is too young).
#pragma once

#include <chrono>

namespace db_utils::platform {

// A write aside takes moments: a temporary this old belongs to no writer.
inline constexpr std::chrono::seconds kLeftoverAge = std::chrono::minutes(10);

// Removes from folder (not beneath it) every regular file named as a
// write-aside temporary whose last change is at least age ago. Younger ones
// may be a write in progress in another process and stay. The number of
// files removed; a folder that cannot be listed removes nothing.
int RemoveLeftoverTemporaries(const char* folder, std::chrono::seconds age = kLeftoverAge);

}  // namespace db_utils::platform
