// _db_utils_Init / _db_utils_Exit and the two migration exports.
#include "db_utils/db_utils.h"
#include "frame/boundary.h"
#include "frame/lifecycle.h"

using namespace db_utils;

extern "C" int _db_utils_Init(void) {
  return Guarded(0, [] {
    // Fixed order; the first failure ends the call and keeps the stores
    // started before it, so a later call retries only the missing ones.
    if (!EnsureLogStore()) return 0;
    if (!EnsureUserStore()) return 0;
    if (!EnsureMarkStore()) return 0;
    return 1;
  });
}

extern "C" void _db_utils_Exit(void) {
  GuardedVoid([] {
    ReleaseLogStore();
    ReleaseUserStore();
    ReleaseMarkStore();
  });
}

extern "C" int _db_utils_IsOldVer(void) {
  return Guarded(0, [] { return HasOldFormatLogs(); });
}

extern "C" int _db_utils_Update(int migrate) {
  return Guarded(1, [migrate] { return MigrateOldFormatLogs(migrate); });
}
