// Whole reads and writes at an offset, retried across short and interrupted
// calls.
//
// Thread-safety: free functions without state.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace powercut {

// Bytes read (fewer only at the end of the file), or -errno.
inline long PreadAll(int fd, char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// 0 once every byte is written, or -errno.
inline int PwriteAll(int fd, const char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace powercut
