#include "directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "library_location.h"

#ifndef DB_UTILS_TEMPLATES_FROM_LIBRARY
#error "DB_UTILS_TEMPLATES_FROM_LIBRARY must name the template folder relative to the library's"
#endif

namespace db_host {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// The home directory from the password database, for processes started
// without HOME (daemons, some service managers).
std::string LookUpHomeInPasswordDatabase() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return {};
  }
  return found->pw_dir;
}

// Looked up once: the data directory is resolved for every path, and a
// lookup may read /etc/passwd or ask a directory service each time, while
// the user's home does not change under a running process.
const std::string& HomeFromPasswordDatabase() {
  // Never destroyed: other threads may still resolve paths during exit.
  static const std::string* home = new std::string(LookUpHomeInPasswordDatabase());
  return *home;
}

}  // namespace

std::string WithoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string DataDirectory() {
  if (const char* data = NonEmptyEnv("DB_UTILS_DATA_DIR")) return WithoutTrailingSlashes(data);
  // The XDG base-directory rules: a relative XDG_DATA_HOME is ignored.
  if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return WithoutTrailingSlashes(xdg) + "/db_utils";
  }
  std::string home;
  if (const char* env_home = NonEmptyEnv("HOME")) {
    home = env_home;
  } else {
    home = HomeFromPasswordDatabase();
  }
  if (home.empty()) return "db_utils";
  home = WithoutTrailingSlashes(home);
  if (home == "/") home.clear();
  return home + "/.local/share/db_utils";
}

std::string DefaultDirectory() {
  if (const char* dir = NonEmptyEnv("DB_UTILS_DEFAULT_DIR")) return WithoutTrailingSlashes(dir);
  // Worked out once: the library does not move under a running process.
  static const std::string* installed =
      new std::string(WithoutTrailingSlashes(BesideLibrary(DB_UTILS_TEMPLATES_FROM_LIBRARY)));
  return *installed;
}

}  // namespace db_host
