/*
 * Answers the host's path, time and trace calls from process-wide state that tests set through the
 * functions in the namespace. Stamps come from one atomic, g_last, which moves forward with the
 * system clock or, when frozen, by one per call. Directories, captured lines and the echo flag
 * share g_mu, while the hook has its own mutex so that it can run with g_mu free.
 */
#include "fake_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "db_utils/host_services.h"
#include "local_time.h"
#include "platform/stamp_second.h"

namespace db_test::fake_host {
namespace {

std::mutex g_mu;
std::string g_data;
std::string g_default;
std::vector<std::string> g_trace;
bool g_echo = false;
std::mutex g_hookMu;  // held while the hook runs
std::function<void(const std::string&)> g_hook;  // guarded by g_hookMu
std::atomic<bool> g_frozen{false};
std::atomic<int64_t> g_last{0};

int64_t SystemMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void ToCal(int64_t stamp, CALTIME* out) {
  *out = CALTIME{};
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  const time_t secs = static_cast<time_t>(split.second);
  const int64_t micros = split.micros;
  tm t{};
  // As the real service: a stamp whose year does not fit leaves the whole
  // date at zero.
  if (localtime_r(&secs, &t) == nullptr || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 65535) return;
  out->year = static_cast<uint16_t>(t.tm_year + 1900);
  out->month = static_cast<uint16_t>(t.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out->day = static_cast<uint16_t>(t.tm_mday);
  out->hour = static_cast<uint16_t>(t.tm_hour);
  out->minute = static_cast<uint16_t>(t.tm_min);
  out->second = static_cast<uint16_t>(t.tm_sec);
  // Division truncates, so 999,999 microseconds give 999 and the field cannot reach 1000.
  out->millisecond = static_cast<uint16_t>(micros / 1000);
  out->reserved = 0;
}

int64_t NextStamp() {
  int64_t base = g_frozen.load() ? 0 : SystemMicros();
  int64_t last = g_last.load();
  for (;;) {
    // When the clock stands still or steps back, the last stamp plus one is used. Frozen, base is
    // 0: after Freeze(1000) g_last is 999, so the calls return 1000, 1001 and so on.
    int64_t next = base > last ? base : last + 1;
    // A failed exchange reloads last with the current value, so the next round computes from it
    // and two threads cannot take the same stamp.
    if (g_last.compare_exchange_weak(last, next)) return next;
  }
}

thread_local std::string t_path;

// The result points into a per-thread string that both directory calls share, so it holds only
// until this thread's next call for either one. Trailing slashes go, but a lone "/" stays.
const char* DirFor(const std::string& set, const char* env) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Copied under the lock because a setter may assign the string from another thread.
    t_path = set;
  }
  if (t_path.empty()) {
    const char* v = std::getenv(env);
    t_path = v ? v : "";
  }
  while (t_path.size() > 1 && t_path.back() == '/') t_path.pop_back();
  return t_path.c_str();
}

}  // namespace

void SetDataDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_data = dir;
}
void SetDefaultDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_default = dir;
}

void Freeze(int64_t stamp) {
  g_last.store(stamp - 1);
  g_frozen.store(true);
}
void Unfreeze() {
  g_frozen.store(false);
  // Without this reset, a clock that was frozen in the future would keep counting up from there
  // instead of following the system.
  g_last.store(0);
}

int64_t StampOfLocal(int year, int month, int day, int hour, int minute, int second) {
  return db_test::StampOfLocal(year, month, day, hour, minute, second);
}

std::vector<std::string> TraceLines() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_trace;
}
void ClearTrace() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_trace.clear();
}
void EchoTrace(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_echo = on;
}
void SetTraceHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_hook = std::move(hook);
}

}  // namespace db_test::fake_host

using namespace db_test::fake_host;

extern "C" {

const char* _host_path_Data(void) { return DirFor(g_data, "DB_UTILS_DATA_DIR"); }
const char* _host_path_Default(void) { return DirFor(g_default, "DB_UTILS_DEFAULT_DIR"); }

void _host_time_Now(STAMP64* now) { *now = NextStamp(); }

void _host_time_NowLocal(CALTIME* local, int) {
  // The current moment as the clock sees it, without consuming a stamp.
  int64_t s = g_frozen.load() ? g_last.load() : SystemMicros();
  ToCal(s, local);
}

void _host_time_NowText(char* text64, int, int) {
  CALTIME c{};
  _host_time_NowLocal(&c, 0);
  std::snprintf(text64, 64, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.millisecond);
}

void _host_time_ToLocal(const STAMP64* stamp, int, CALTIME* local) { ToCal(*stamp, local); }

void _host_util_MakeDirs(const char* path) {
  // Only the part before the last slash is created: "/a/b/c.db" makes /a/b, as does "/a/b/". A
  // path with no slash needs nothing.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return;
  std::error_code ec;
  std::filesystem::create_directories(std::string(path, slash), ec);
}

void _host_util_Trace(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  // Output beyond 1023 characters is cut off, and the stored line with it.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::string line(buf);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_echo) std::fprintf(stderr, "%s\n", line.c_str());
    g_trace.push_back(line);
  }
  // g_mu is released by now, so a hook may call TraceLines or ClearTrace. It must not call
  // SetTraceHook, which would lock this mutex a second time on the same thread.
  std::lock_guard<std::mutex> lock(g_hookMu);
  if (g_hook) g_hook(line);
}

}  // extern "C"
