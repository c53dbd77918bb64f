// Listing the entries of a folder (making one: durable_folder.h).
//
// Thread-safety: free functions without shared state; safe from any thread.
// A listing is a snapshot: entries created or removed meanwhile may or may
// not appear.
#pragma once

#include <string>
#include <vector>

namespace db_utils::platform {

// Replaces out with the names (not paths) of the regular files in folder
// whose name ends in suffix (case-sensitive, e.g. ".mdb"; an empty suffix
// matches every name), in the order the system returns them. A symbolic
// link counts as what it points to. Hidden files are included. False with
// errno set when the folder cannot be opened or read to its end; out then
// holds what was read before the failure.
bool ListFiles(const char* folder, const char* suffix, std::vector<std::string>& out);

// As ListFiles, but every entry that is not a directory: regular files,
// special files and dangling links too. "." and ".." never appear.
bool ListNonDirectories(const char* folder, std::vector<std::string>& out);

}  // namespace db_utils::platform
