#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace db_utils::platform {
namespace {

enum class Keep { kRegularFiles, kNonDirectories };

// Closes the stream on every path out of the listing.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir != nullptr) ::closedir(dir);
  }
};

bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file type of an entry; d_type is a hint that some file systems leave
// unknown, and a link must be judged by its target.
bool KeepEntry(DIR* dir, const dirent* entry, Keep keep) {
  unsigned char type = entry->d_type;
  if (type == DT_UNKNOWN || type == DT_LNK) {
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
      // A dangling or looping link, or an entry we may not inspect: not a
      // regular file, and not a folder either, unless it vanished meanwhile.
      if (keep != Keep::kNonDirectories) return false;
      return type == DT_LNK || errno != ENOENT;
    }
    if (S_ISREG(st.st_mode)) return true;
    return keep == Keep::kNonDirectories && !S_ISDIR(st.st_mode);
  }
  if (type == DT_REG) return true;
  return keep == Keep::kNonDirectories && type != DT_DIR;
}

bool List(const char* folder, std::string_view suffix, Keep keep,
          std::vector<std::string>& out) {
  out.clear();
  if (folder == nullptr) {
    errno = EINVAL;
    return false;
  }
  DirCloser stream{::opendir(folder)};
  if (stream.dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.dir);
    if (entry == nullptr) {
      if (errno == 0) return true;
      int err = errno;
      ::closedir(stream.dir);
      stream.dir = nullptr;
      errno = err;
      return false;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!EndsWith(name, suffix)) continue;
    if (KeepEntry(stream.dir, entry, keep)) out.emplace_back(name);
  }
}

}  // namespace

bool ListFiles(const char* folder, const char* suffix, std::vector<std::string>& out) {
  return List(folder, suffix != nullptr ? suffix : "", Keep::kRegularFiles, out);
}

bool ListNonDirectories(const char* folder, std::vector<std::string>& out) {
  return List(folder, "", Keep::kNonDirectories, out);
}

}  // namespace db_utils::platform
