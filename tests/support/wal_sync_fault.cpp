#include "wal_sync_fault.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using SyncCall = int (*)(int);

std::mutex g_mu;
std::string g_suffix;      // guarded by g_mu
int g_skip = 0;            // guarded by g_mu: syncs to let through first
std::atomic<int> g_left{0};  // syncs still to fail; 0: unarmed
std::atomic<int> g_failed{0};
std::string g_exitSuffix;  // guarded by g_mu
std::atomic<int> g_exitAfter{0};  // syncs until the process ends; 0: unarmed
int g_exitCode = 0;        // guarded by g_mu
std::once_flag g_fromEnvironment;

void ArmFromEnvironment() {
  const char* setting = std::getenv("DB_UTILS_FAIL_WAL_SYNC");
  if (setting == nullptr) return;
  const char* colon = std::strrchr(setting, ':');
  if (colon == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_suffix.assign(setting, colon);
  g_left.store(std::atoi(colon + 1));
}

bool PathEndsWith(int fd, const std::string& suffix) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  const std::string_view name(path, static_cast<std::size_t>(n));
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// True when this sync is one of those to fail (and counts it).
bool TakeFailure(int fd) {
  std::call_once(g_fromEnvironment, ArmFromEnvironment);
  if (g_left.load() == 0) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_left.load() == 0 || !PathEndsWith(fd, g_suffix)) return false;
  if (g_skip > 0) {
    --g_skip;
    return false;
  }
  g_left.fetch_sub(1);
  g_failed.fetch_add(1);
  return true;
}

int Sync(const char* name, int fd) {
  if (TakeFailure(fd)) {
    errno = EIO;
    return -1;
  }
  // Looked up on every call: cheap next to a sync, and no state to race on.
  auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd);
  if (result == 0 && g_exitAfter.load() > 0) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_exitAfter.load() > 0 && PathEndsWith(fd, g_exitSuffix) && g_exitAfter.fetch_sub(1) == 1) {
      ::_exit(g_exitCode);
    }
  }
  return result;
}

}  // namespace

extern "C" {

int fsync(int fd) { return Sync("fsync", fd); }
int fdatasync(int fd) { return Sync("fdatasync", fd); }

void wal_sync_fault_FailNext(const char* suffix, int count) {
  wal_sync_fault_FailAfter(suffix, 0, count);
}

void wal_sync_fault_FailAfter(const char* suffix, int skip, int count) {
  std::call_once(g_fromEnvironment, ArmFromEnvironment);
  std::lock_guard<std::mutex> lock(g_mu);
  g_suffix = suffix != nullptr ? suffix : "";
  g_skip = skip > 0 ? skip : 0;
  g_left.store(count > 0 ? count : 0);
}

void wal_sync_fault_ExitAfter(const char* suffix, int nth, int code) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_exitSuffix = suffix != nullptr ? suffix : "";
  g_exitCode = code;
  g_exitAfter.store(nth > 0 ? nth : 0);
}

int wal_sync_fault_Failed(void) { return g_failed.load(); }

}  // extern "C"
