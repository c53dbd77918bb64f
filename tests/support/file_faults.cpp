/*
 * Replaces the C library's removal, rename and sync functions for the process and checks each call
 * against faults kept in one mutex-guarded record. Removal faults are decided before the system's
 * function runs, which is then skipped; sync faults are decided after it has run. Sync calls carry
 * only a descriptor, so the path is recovered from /proc before matching.
 */
#include "file_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace db_test {
namespace {

struct Faults {
  std::mutex mutex;
  std::string refusedRemoval;
  int removalError = 0;
  std::string failedSync;
  int syncsBeforeFailure = 0;
  int syncFailures = 0;
  int syncError = 0;
  std::string exitSync;
  int syncsBeforeExit = 0;
  int exitCode = 0;
};

// Built on first use, so a library that removes or syncs a file during static initialization still
// finds a constructed record.
Faults& State() {
  static Faults faults;
  return faults;
}

// An empty end matches nothing, which is how a cleared fault is switched off. The comparison is
// plain text, not whole path components: "log.mdb" also matches "/x/oldlog.mdb".
bool Ends(const std::string& path, const std::string& end) {
  return !end.empty() && path.size() >= end.size() &&
         path.compare(path.size() - end.size(), end.size(), end) == 0;
}

// The error to answer a removal of path with, or 0.
int RemovalFault(const char* path) {
  Faults& faults = State();
  std::lock_guard<std::mutex> lock(faults.mutex);
  return path != nullptr && Ends(path, faults.refusedRemoval) ? faults.removalError : 0;
}

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  // readlink writes no terminator, so the length it returns bounds the string. A failure gives an
  // empty path, which matches no fault.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

template <class Function>
Function Next(const char* name) {
  // RTLD_NEXT searches the libraries after this one; a plain lookup by name could find the wrapper
  // itself and recurse.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A sync through the system's function, then the fault that matches fd.
int Sync(int fd, int (*system)(int)) {
  const int result = system(fd);
  Faults& faults = State();
  const std::string path = PathOf(fd);
  std::lock_guard<std::mutex> lock(faults.mutex);
  if (faults.syncFailures > 0 && Ends(path, faults.failedSync)) {
    // With skip 2 and times 1, syncs one and two lower the skip count and pass, the third fails
    // and brings syncFailures to 0, and the fourth passes.
    if (faults.syncsBeforeFailure > 0) {
      --faults.syncsBeforeFailure;
    } else {
      --faults.syncFailures;
      errno = faults.syncError;
      return -1;
    }
  }
  // The decrement stands last so that only successful syncs of a matching file count. A sync
  // failed by the block above has already returned and is not counted.
  if (result == 0 && faults.syncsBeforeExit > 0 && Ends(path, faults.exitSync) &&
      --faults.syncsBeforeExit == 0) {
    // _exit runs no destructors or exit handlers, so open databases get no orderly close.
    _exit(faults.exitCode);
  }
  return result;
}

}  // namespace

void RefuseRemoval(const std::string& pathEnd, int error) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().refusedRemoval = pathEnd;
  State().removalError = error;
}

void FailSyncs(const std::string& pathEnd, int skip, int times, int error) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().failedSync = pathEnd;
  State().syncsBeforeFailure = skip;
  State().syncFailures = times;
  State().syncError = error;
}

void ExitAfterSync(const std::string& pathEnd, int nth, int code) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().exitSync = pathEnd;
  State().syncsBeforeExit = nth;
  State().exitCode = code;
}

// The counts and codes left alone are read only behind a matching name or a positive count, so
// they have no effect until set again.
void ClearFileFaults() {
  Faults& faults = State();
  std::lock_guard<std::mutex> lock(faults.mutex);
  faults.refusedRemoval.clear();
  faults.failedSync.clear();
  faults.syncFailures = 0;
  faults.exitSync.clear();
  faults.syncsBeforeExit = 0;
}

}  // namespace db_test

extern "C" {

int unlink(const char* path) {
  static const auto system = db_test::Next<int (*)(const char*)>("unlink");
  if (const int error = db_test::RemovalFault(path)) {
    errno = error;
    return -1;
  }
  return system(path);
}

int rename(const char* from, const char* to) {
  static const auto system = db_test::Next<int (*)(const char*, const char*)>("rename");
  // Only the source is checked; renaming another file over a matching one goes through.
  if (const int error = db_test::RemovalFault(from)) {
    errno = error;
    return -1;
  }
  return system(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static const auto system =
      db_test::Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // The name is matched as passed, without resolving it against fromDir.
  if (const int error = db_test::RemovalFault(from)) {
    errno = error;
    return -1;
  }
  return system(fromDir, from, toDir, to, flags);
}

int fsync(int fd) {
  static const auto system = db_test::Next<int (*)(int)>("fsync");
  return db_test::Sync(fd, system);
}

int fdatasync(int fd) {
  static const auto system = db_test::Next<int (*)(int)>("fdatasync");
  return db_test::Sync(fd, system);
}

}  // extern "C"
