// The folder part of a path, as the write-aside helpers and the master key
// need it: what comes before the last '/', "." for a bare name and "/" for a
// file at the root.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace db_utils::platform {

inline std::string FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace db_utils::platform
