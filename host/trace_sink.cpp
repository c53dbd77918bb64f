#include "trace_sink.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trace_repeats.h"

namespace db_host {
namespace {

// Writes everything, retrying on EINTR. A short write to a regular file or
// pipe is rare; the remainder follows in a second write.
void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// The open trace file. Invariant: fd >= 0 exactly when path names the file
// that fd refers to. Guarded by mutex, held across the write so that a
// change of setting cannot close the descriptor under a writer.
struct TraceFile {
  std::mutex mutex;
  std::string path;
  int fd = -1;
};

TraceFile& TheTraceFile() {
  // Never destroyed: threads may still trace while the process exits.
  static TraceFile* file = new TraceFile;
  return *file;
}

void WriteToFile(const char* path, const char* line, size_t len) {
  TraceFile& file = TheTraceFile();
  std::lock_guard<std::mutex> lock(file.mutex);
  if (file.fd < 0 || file.path != path) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    file.path.clear();
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;  // retried at the next line
    file.path = path;
    file.fd = fd;
  }
  WriteAll(file.fd, line, len);
}

// Where a line goes under the setting now.
void WriteToSink(const char* line, size_t len) {
  const char* sink = std::getenv("DB_UTILS_TRACE");
  switch (TraceSinkOf(sink)) {
    case TraceSink::kStderr: WriteAll(STDERR_FILENO, line, len); break;
    case TraceSink::kOff: break;
    case TraceSink::kFile: WriteToFile(sink, line, len); break;
  }
}

// The repeats of every kind, and the lines of one call. Guarded by mutex,
// held across the writes so that the lines of one process keep the order in
// which they were decided (lock order: this mutex, then the file's).
struct Condenser {
  std::mutex mutex;
  TraceRepeats repeats;
  std::vector<std::string> lines;
};

Condenser& TheCondenser() {
  // Never destroyed: threads may still trace while the process exits.
  static Condenser* condenser = new Condenser;
  return *condenser;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The counts still open when the process ends (or the library is unloaded).
__attribute__((destructor)) void DrainRepeats() {
  try {
    Condenser& condenser = TheCondenser();
    std::lock_guard<std::mutex> lock(condenser.mutex);
    condenser.lines.clear();
    condenser.repeats.Drain(condenser.lines);
    for (const std::string& line : condenser.lines) WriteToSink(line.data(), line.size());
  } catch (...) {
    // nothing to be done at exit
  }
}

}  // namespace

void WriteTraceLine(const char* kind, const char* line, size_t len) noexcept {
  try {
    if (TraceSinkOf(std::getenv("DB_UTILS_TRACE")) == TraceSink::kOff) return;
    Condenser& condenser = TheCondenser();
    std::lock_guard<std::mutex> lock(condenser.mutex);
    condenser.lines.clear();
    condenser.repeats.Offer(kind, line, len, MonotonicNs(), condenser.lines);
    for (const std::string& out : condenser.lines) WriteToSink(out.data(), out.size());
  } catch (...) {
    // out of memory while caching the path or a line: drop the line
  }
}

}  // namespace db_host
