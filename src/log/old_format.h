// Old-format log files: the numbered databases "log_NN.mdb" that an older
// layout kept in the Log folder instead of one file per calendar day.
//
// A title (file name without ".mdb") names an old-format file when it is not
// the template's "log" and reading it with "log_%02d" yields a nonzero
// number: the prefix "log_" is case-sensitive and at most two characters of
// number are read, so "log_123" (12) and "log_7" qualify while "log_00",
// "Log_07", "log_xx", "log_" and every day file ("2024-01-05") do not.
//
// Thread-safety: no state of its own; any thread.
#pragma once

#include "log/day_files.h"

namespace db_utils {

bool IsOldFormatTitle(const char* title);

// Visits the old-format regular files of "<data>/Log" (title and full path)
// in the order the system lists them. The listing is taken whole first, so
// the visitor may delete or move what it is given. A missing Log folder
// visits nothing.
void ForEachOldFormatFile(const LogTitleVisitor& visit);

}  // namespace db_utils
