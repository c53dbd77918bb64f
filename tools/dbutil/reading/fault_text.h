// The words for a database file that cannot be read, in one place, so that
// every command (check, days, log, stats, backup and the errors of the
// others) tells the same file in the same words. A day file under its own
// name is named by its date, with its path in the brackets; any other file
// by its path:
//
//   2026-12-11: locked by another process, retry (<path>)
//   2026-12-11: damaged after row 200 (<path>: <SQLite's words>)
//   2026-12-11: damaged, no row can be read (<path>: <SQLite's words>)
//   <path>: damaged (<SQLite's words>)
//   <path>: unreadable (<SQLite's words>)
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time_text.h"

namespace dbutil {

// Faults are told apart, since an operator acts differently on each:
// locked (another process holds a lock beyond the wait: retry), damaged
// (the file is not a sound database), unreadable (it cannot be opened).
enum class ReadFault { kLocked, kDamaged, kUnreadable };

// "locked", "damaged" or "unreadable": the word in a table cell.
const char* FaultWord(ReadFault fault);

// The file a sentence is about.
struct FaultedFile {
  std::string path;
  std::optional<Date> day = std::nullopt;  // a day file under its own name: told by its date
};

// One sentence for the fault. detail is SQLite's word for it (a lock has
// none worth telling). For damage, lastIntactRow is the last row a walk in
// row order still reached, when that is known: "damaged after row N", and
// with 0 "damaged, no row can be read".
std::string FaultSentence(const FaultedFile& file, ReadFault fault, const std::string& detail,
                          std::optional<int64_t> lastIntactRow = std::nullopt);

}  // namespace dbutil
