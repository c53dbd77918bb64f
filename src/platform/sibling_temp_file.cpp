#include "platform/sibling_temp_file.h"

#include "platform/database_side_files.h"
#include "platform/durable_folder.h"
#include "platform/folder_of.h"
#include "platform/rename_no_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>

namespace db_utils::platform {
namespace {

// Keeps errno across cleanup calls that may overwrite it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

std::atomic<std::uint64_t> g_sequence{0};

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kMaxTargetChars = 96;  // the tail must still fit NAME_MAX

// A non-empty run of characters that pass, at the start of text; its length.
template <class Pass>
std::size_t RunOf(std::string_view text, Pass pass) {
  std::size_t n = 0;
  while (n < text.size() && pass(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

// A name no other object of this process uses (the sequence) and unlikely in
// another process (pid and clock); O_EXCL settles the rest.
std::string CandidateName(const std::string& folder, std::string_view base) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char tail[80];
  std::snprintf(tail, sizeof tail, "%.*s%jd-%" PRIu64 "-%lx", static_cast<int>(kTempMark.size()),
                kTempMark.data(), static_cast<intmax_t>(::getpid()),
                g_sequence.fetch_add(1, std::memory_order_relaxed),
                static_cast<unsigned long>(now.tv_nsec));
  std::string name = folder;
  name += "/.";
  name += base.substr(0, kMaxTargetChars);
  name += tail;
  return name;
}

}  // namespace

bool IsSiblingTempName(std::string_view name, std::string_view* target) {
  if (name.size() < 2 || name[0] != '.') return false;
  // Each side-file suffix begins with '-', which the closing <hex> field
  // never holds, so the suffix is told apart from the temporary's own name.
  for (std::string_view suffix : kDatabaseSideSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark < 2) return false;
  std::string_view tail = name.substr(mark + kTempMark.size());
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto hex = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  };
  // <pid>-<n>-<hex>, nothing after.
  for (int field = 0; field < 3; ++field) {
    std::size_t n = field < 2 ? RunOf(tail, digit) : RunOf(tail, hex);
    if (n == 0) return false;
    tail.remove_prefix(n);
    if (field < 2) {
      if (tail.empty() || tail[0] != '-') return false;
      tail.remove_prefix(1);
    }
  }
  if (!tail.empty()) return false;
  if (target != nullptr) *target = name.substr(1, mark - 1);
  return true;
}

SiblingTempFile::SiblingTempFile(const char* target, mode_t mode) {
  if (target == nullptr || *target == '\0') {
    errno = EINVAL;
    return;
  }
  std::string_view whole(target);
  std::size_t slash = whole.rfind('/');
  std::string_view base = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  folder_ = FolderOf(whole);
  if (base.empty()) {  // "dir/": no file name to write aside for
    errno = EISDIR;
    return;
  }
  // A hidden name with a tail after the target's own name: listings by
  // suffix (".mdb") never pick up a file that is still being written.
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = CandidateName(folder_ == "/" ? std::string() : folder_, base);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) path_.clear();
}

SiblingTempFile::~SiblingTempFile() {
  ErrnoKeeper keep;
  if (fd_ >= 0) ::close(fd_);
  if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool SiblingTempFile::SetMode(mode_t mode) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fchmod(fd_, mode) == 0;
}

bool SiblingTempFile::WriteAll(const void* bytes, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd_, next, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SiblingTempFile::SyncAndClose() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool synced = ::fsync(fd_) == 0;
  int err = errno;
  bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced) errno = err;
  return synced && closed;
}

bool SiblingTempFile::PlaceNoReplace(const char* target) {
  if (path_.empty() || fd_ >= 0 || placed_) {
    errno = EINVAL;  // not created, not yet synced, or already placed
    return false;
  }
  if (!RenameNoReplace(path_.c_str(), target)) return false;
  placed_ = true;
  return SyncFolder(folder_.c_str());
}

bool SiblingTempFile::PlaceReplace(const char* target) {
  if (path_.empty() || fd_ >= 0 || placed_) {
    errno = EINVAL;
    return false;
  }
  if (::rename(path_.c_str(), target) != 0) return false;
  placed_ = true;
  return SyncFolder(folder_.c_str());
}

}  // namespace db_utils::platform
