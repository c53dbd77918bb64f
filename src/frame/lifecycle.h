// What each store plugs into the frame: its start inside _db_utils_Init and
// its release inside _db_utils_Exit.
#pragma once

namespace db_utils {

bool EnsureLogStore();
void ReleaseLogStore();
bool EnsureUserStore();
void ReleaseUserStore();
bool EnsureMarkStore();
void ReleaseMarkStore();

// Old-format log files (no store needed).
int HasOldFormatLogs();
int MigrateOldFormatLogs(int migrate);

}  // namespace db_utils
