// A controllable stand-in for the host's path, time and util services, for
// tests that need a clock they can move or the trace lines a call wrote.
// Linking the `db_fake_host` object library into a test defines eight of the
// ten host services in the test executable itself, which takes precedence
// over libhost_services.so (the cipher still comes from there).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace db_test::fake_host {

// Data and default directories; empty means "read the environment"
// (DB_UTILS_DATA_DIR, DB_UTILS_DEFAULT_DIR) as the real service does.
void SetDataDir(const std::string& dir);
void SetDefaultDir(const std::string& dir);

// The clock: by default it follows the system clock. Freeze() fixes it at a
// stamp (microseconds since 1970 UTC); every _host_time_Now then still
// returns a strictly increasing value (stamp, stamp+1, ...).
void Freeze(int64_t stamp);
void Unfreeze();

// Local time is computed in the process time zone (TZ).
int64_t StampOfLocal(int year, int month, int day, int hour = 12, int minute = 0,
                     int second = 0);

// Trace lines captured since the last Clear (the trailing "\r\n" removed).
std::vector<std::string> TraceLines();
void ClearTrace();
// Also echo trace lines to stderr (off by default).
void EchoTrace(bool on);
// Calls hook with each trace line once it is captured, on the thread that
// traced it (empty: no hook). Clearing the hook waits for a call in
// progress. The hook must not trace.
void SetTraceHook(std::function<void(const std::string&)> hook);

}  // namespace db_test::fake_host
