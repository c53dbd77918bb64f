/*
 * Replaces a file whole or not at all: a sibling temporary is filled and synced before the rename,
 * so a crash leaves either the old content or the new under the path.
 */
#include "user/secure_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace db_utils::user_io {
namespace {

// write may accept fewer bytes than asked: if 100 of 256 are taken, the next pass sends the
// remaining 156.
bool WriteAll(int fd, const unsigned char* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort, since the rename has already happened and the new content is in place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const char* path, const void* bytes, std::size_t size, mode_t mode) {
  if (path == nullptr || (bytes == nullptr && size > 0)) return false;
  std::string target(path);
  std::size_t slash = target.rfind('/');
  // The slash is kept, so "/a/b.dat" gives "/a/"; rename needs both names on one filesystem.
  std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  // mkstemp names are unique per call; the final mode is set before any
  // byte is written, so the content is never readable by others.
  std::string temp = folder + ".tmp_XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 &&
            WriteAll(fd, static_cast<const unsigned char*>(bytes), size) && ::fsync(fd) == 0;
  // close can report a delayed write error, which must also prevent the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path) == 0) {
    SyncFolder(folder);
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

}  // namespace db_utils::user_io
