// The words for a file that cannot be read, in one place, so that every
// command (check, days, log, stats, backup and the errors of the others)
// tells the same file in the same words. A day file under its own name is
// named by its date, with its path in the brackets; any other file by its
// path:
//
//   2026-12-11: locked by another process, retry (<path>)
//   2026-12-11: damaged after row 200 (<path>: <SQLite's words>)
//   2026-12-11: damaged, no row can be read (<path>: <SQLite's words>)
//   2026-12-11: user nobody (uid 65534) may not read it (<path>: Permission denied)
//   <path>: damaged (<SQLite's words>)
//   <path>: does not exist
//   <path>: unreadable (<the system's or SQLite's words>)
//
// Each cause is told with what fixes it, and only that: a lock is retried,
// a permission is granted (or the command run as a user who has it), damage
// is restored from a backup. No sentence here advises deleting anything.
//
// Thread-safety: pure functions (CurrentUserText reads the user database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"

namespace dbutil {

// Faults are told apart, since an operator acts differently on each:
// locked (another process holds a lock beyond the wait: retry), damaged
// (the file is not a sound database), no access (the user may not read
// it), missing (it is not there), unreadable (any other failure to open or
// read it, with the system's words).
enum class ReadFault { kLocked, kDamaged, kUnreadable, kNoAccess, kMissing };

// "locked", "damaged", "no access", "missing" or "unreadable": the word in
// a table cell.
const char* FaultWord(ReadFault fault);

// The fault of an errno value met while opening or reading a file:
// kMissing for ENOENT/ENOTDIR, kNoAccess for EACCES/EPERM, else kUnreadable.
ReadFault FaultOfErrno(int error);

// The user this process runs as, as sentences name it: "user nobody (uid
// 65534)", or "uid 1234" when the user database has no name for it.
std::string CurrentUserText();

// "run as a user who may, such as its owner root": the fix for a file (or
// folder) that this user may not read or write, naming the owner of the
// file, or of the nearest folder above it that can be looked at.
std::string RunAsWhoMay(const std::string& path);

// The file a sentence is about.
struct FaultedFile {
  std::string path;
  std::optional<Date> day = std::nullopt;  // a day file under its own name: told by its date
};

// How much of a damaged day file a walk in row order still reads: the rows
// up to and including upTo from the start, and the rows from `from` on from
// the end (a walk backwards), when that walk reaches any.
struct ReadableRows {
  int64_t upTo = 0;                     // 0: no row from the start
  std::optional<int64_t> from;          // none: no row from the end
};

// One sentence for the fault. detail is the system's or SQLite's word for
// it (a lock has none worth telling). For damage, readable tells how far
// the file can still be read, when that is known: "damaged after row N",
// "damaged between rows N and M", and with nothing readable "damaged, no
// row can be read".
std::string FaultSentence(const FaultedFile& file, ReadFault fault, const std::string& detail,
                          std::optional<ReadableRows> readable = std::nullopt);

// What PRAGMA integrity_check said, in one line: "integrity_check found N
// problems, the first: <its first line>"; empty for {"ok"}.
std::string IntegritySummary(const std::vector<std::string>& lines);

}  // namespace dbutil
