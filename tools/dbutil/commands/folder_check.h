// The checks of `dbutil check`, on any data folder: every database file
// (integrity, the expected table and columns) and each account's key file,
// decoded under the master key that the library uses now. Other commands
// call it to check a folder they made, such as a backup copy.
//
// Thread-safety: main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dbutil {

struct FolderFindings {
  std::vector<std::string> problems;
  std::vector<std::string> notes;   // worth knowing, not wrong
  std::vector<std::string> locked;  // held by another process: not looked into, retry
  size_t databases = 0;
  size_t accounts = 0;
};

// Throws ToolError when the folder does not exist.
FolderFindings CheckDataFolder(const std::string& dataDir);

}  // namespace dbutil
