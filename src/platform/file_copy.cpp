/*
 * Copies a regular file by way of a temporary beside the target. CopyFileAside checks the source
 * and fills the temporary; Copy then syncs, closes and places it. The sync has to come first,
 * because a placement refuses a temporary that is still open. Until it is placed, the temporary's
 * destructor removes it on any return.
 */
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_status.h"

namespace db_utils::platform {
namespace {

enum class Place { kNoReplace, kReplace };

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) {
      // The descriptor closes while a failure is being returned, so close must not change the
      // errno of that failure.
      int err = errno;
      ::close(fd_);
      errno = err;
    }
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

bool CopyContent(int source, SiblingTempFile& temp) {
  char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::read(source, buf, sizeof buf);
    // Zero is the end of the file, so an empty source gives an empty copy and true.
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!temp.WriteAll(buf, static_cast<std::size_t>(n))) return false;
  }
}

bool Copy(const char* from, const char* to, Place place) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return false;
  }
  // Cheap early answer; PlaceNoReplace settles a race atomically.
  if (place == Place::kNoReplace && Exists(to)) {
    errno = EEXIST;
    return false;
  }
  std::unique_ptr<SiblingTempFile> temp = CopyFileAside(from, to);
  if (temp == nullptr || !temp->SyncAndClose()) return false;
  return place == Place::kNoReplace ? temp->PlaceNoReplace(to) : temp->PlaceReplace(to);
}

}  // namespace

std::unique_ptr<SiblingTempFile> CopyFileAside(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK: opening a FIFO by mistake must not hang; no effect on files.
  int source = ::open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return nullptr;
  FdCloser close_source(source);
  struct stat st;
  // Asking the descriptor, not the path, ties type and mode to the very file that is read, even if
  // from is renamed meanwhile.
  if (::fstat(source, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // A 0444 source asks for 0644; the mask drops the set-id and sticky bits.
  auto temp = std::make_unique<SiblingTempFile>(to, (st.st_mode & 0777) | S_IRUSR | S_IWUSR);
  if (!temp->ok() || !CopyContent(source, *temp)) return nullptr;  // errno survives its removal
  return temp;
}

bool CopyFileNoReplace(const char* from, const char* to) {
  return Copy(from, to, Place::kNoReplace);
}

bool CopyFileReplace(const char* from, const char* to) {
  return Copy(from, to, Place::kReplace);
}

}  // namespace db_utils::platform
