#include "make_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/durable_folder.h"

namespace db_host {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One level: an existing directory (made by us, earlier, or by a racing
// creator) is success; an existing non-directory is failure (ENOTDIR). A
// new one is synced into its parent, so that a power cut cannot take it back
// with what is later placed in it.
bool MakeOne(const std::string& path, mode_t mode) {
  if (db_utils::platform::MakeDirectory(path.c_str(), mode)) return true;
  if (errno != EEXIST) return false;
  if (IsDirectory(path)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace

bool MakeDirectoryChain(const std::string& dir, mode_t mode) {
  if (dir.empty()) return false;
  if (IsDirectory(dir)) return true;
  // Walk the prefixes that end just before each '/', then dir itself.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    if (dir[slash - 1] == '/') continue;  // empty component
    if (!MakeOne(dir.substr(0, slash), mode)) return false;
  }
  if (dir.back() != '/') return MakeOne(dir, mode);
  if (IsDirectory(dir)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace db_host
