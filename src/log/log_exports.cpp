// Log entry points. The log store is not built yet: every export answers as
// for an absent store.
#include "db_utils/db_utils.h"
#include "frame/lifecycle.h"

namespace db_utils {
bool EnsureLogStore() { return true; }
void ReleaseLogStore() {}
int HasOldFormatLogs() { return 0; }
int MigrateOldFormatLogs(int) { return 0; }
}  // namespace db_utils

extern "C" int _db_log_Insert(const DB_LOG_ITEM*) { return 0; }
extern "C" int _db_log_Direct(int, const char*) { return 0; }
extern "C" int _db_log_System(const char*) { return 0; }
extern "C" int _db_log_User(const char*, const char*) { return 0; }
extern "C" int _db_log_Network(const char*, const char*) { return 0; }
extern "C" int _db_log_Event(int, const char*) { return 0; }
extern "C" int _db_log_SystemForced(const char*) { return 0; }
extern "C" int _db_log_Search(DB_LOG_QUERY*, DB_LOG_LIST*, DB_LOG_PAGES*) { return 0; }
