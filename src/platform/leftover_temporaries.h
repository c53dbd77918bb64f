// What writes aside leave behind when a crash or a power cut stops them
// before their rename: files named by SiblingTempFile (IsSiblingTempName)
// that nothing will place any more. No listing by suffix and no exact name
// ever reads them as data; a start removes them, and the operator tool
// reports them.
//
// Thread-safety: free functions without state; safe from any thread and
// beside writers in other processes (a write in progress is too young).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace db_utils::platform {

// A write aside takes moments: a temporary this old belongs to no writer.
inline constexpr std::chrono::seconds kLeftoverAge = std::chrono::minutes(10);

struct WriteAsideTemporary {
  std::string name;    // the temporary's file name, without its folder
  std::string target;  // the name it was to be placed under
  bool leftover;       // at least the given age old: no writer places it any more
};

// The regular files of folder (not beneath it) named as write-aside
// temporaries, in the order the system lists them, each with whether its
// last change is at least age ago. A younger one may be a write in progress
// in another process. A folder that cannot be listed has none.
std::vector<WriteAsideTemporary> ListWriteAsideTemporaries(const char* folder,
                                                           std::chrono::seconds age = kLeftoverAge);

// Removes from folder every temporary that ListWriteAsideTemporaries tells
// a leftover; younger ones stay. The number of files removed.
int RemoveLeftoverTemporaries(const char* folder, std::chrono::seconds age = kLeftoverAge);

}  // namespace db_utils::platform
