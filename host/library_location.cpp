#include "library_location.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>

namespace db_host {
namespace {

// Any address inside this library serves to ask the loader for its file.
void Anchor() {}

std::string FindLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return {};
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  return std::filesystem::path(resolved).parent_path().string();
}

}  // namespace

const std::string& LibraryFolder() {
  // Never destroyed: other threads may still resolve paths during exit.
  static const std::string* folder = new std::string(FindLibraryFolder());
  return *folder;
}

std::string BesideLibrary(const std::string& relative) {
  const std::filesystem::path path(relative);
  if (path.is_absolute() || LibraryFolder().empty()) return relative;
  return (std::filesystem::path(LibraryFolder()) / path).lexically_normal().string();
}

}  // namespace db_host
