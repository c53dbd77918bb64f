/*
 * Puts its own unlink, rename and renameat2 in front of the system's: each asks Fault about the
 * path, then either sets errno and returns -1 or forwards the call. One mutex guards the single
 * armed ending and its error, so arming again replaces both.
 */
#include "removal_fault.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace db_test {
namespace {

std::mutex g_mu;
std::string g_pathEnd;  // guarded by g_mu; empty: unarmed
int g_error = 0;

// The error to answer a removal or rename of path with, or 0.
int Fault(const char* path) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (path == nullptr || g_pathEnd.empty()) return 0;
  const std::string name(path);
  // The size test keeps the subtraction from wrapping on shorter paths; for "user.mdb" (8),
  // "/d/user.mdb" (11) is compared from offset 3.
  const bool matches = name.size() >= g_pathEnd.size() &&
                       name.compare(name.size() - g_pathEnd.size(), g_pathEnd.size(), g_pathEnd) == 0;
  return matches ? g_error : 0;
}

template <class Function>
Function Next(const char* name) {
  // RTLD_NEXT skips this object's own definition, which would otherwise call itself endlessly.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void RefuseRemoval(const std::string& pathEnd, int error) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pathEnd = pathEnd;
  g_error = error;
}

void ClearRemovalFault() {
  std::lock_guard<std::mutex> lock(g_mu);
  // g_error may stay: Fault returns 0 on an empty ending.
  g_pathEnd.clear();
}

}  // namespace db_test

extern "C" {

int unlink(const char* path) {
  static const auto system = db_test::Next<int (*)(const char*)>("unlink");
  if (const int error = db_test::Fault(path)) {
    errno = error;
    return -1;
  }
  return system(path);
}

int rename(const char* from, const char* to) {
  static const auto system = db_test::Next<int (*)(const char*, const char*)>("rename");
  // Only the source is checked; renaming another file onto a matching name goes through.
  if (const int error = db_test::Fault(from)) {
    errno = error;
    return -1;
  }
  return system(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static const auto system =
      db_test::Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (const int error = db_test::Fault(from)) {
    errno = error;
    return -1;
  }
  return system(fromDir, from, toDir, to, flags);
}

}  // extern "C"
