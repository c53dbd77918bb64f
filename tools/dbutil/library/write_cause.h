// Why a write through the library failed. The library's exports answer only
// 1 or 0, so once one has failed the tool finds the cause itself by looking
// at what the write needed, in an order in which no cause hides behind
// another:
//
//   the ODBC driver       not registered, or not loadable (SQLSTATE IM...)
//   each folder           missing; on a read-only file system; this user may
//                         not write in it; no space left on its file system
//   each database file    this user may not write it (or its side files);
//                         damaged (what integrity_check said, in one line);
//                         locked by another process past a short wait
//   the master key        missing, not readable, malformed (for writes that
//                         encode a password)
//
// Each cause is one sentence with the system's (errno) or the driver's
// (SQLSTATE) words and the one fix for it. Nothing here changes a record:
// the lock probe opens a transaction that writes nothing and rolls it back.
//
// Thread-safety: main thread only, after the library has ended or while it
// is idle.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dbutil {

struct WriteTarget {
  std::vector<std::string> folders;    // files are created in them
  std::vector<std::string> databases;  // written in place
  bool encodesPasswords = false;       // needs the master key
};

// kQuick looks only at what costs no more than a look at the file system
// (the driver, the folders, the permissions of the files): before a write,
// where the library would only wait out its timeouts on such a cause.
// kThorough also reads each database whole (integrity_check) and probes its
// lock: after a write failed.
enum class Probe { kQuick, kThorough };

// The first cause found; nothing when every part looks sound.
std::optional<std::string> FindWriteCause(const WriteTarget& target,
                                          Probe probe = Probe::kThorough);

// The cause, or when none is found a sentence that says so and points at
// the library's trace lines.
std::string WriteCause(const WriteTarget& target);

// The targets of the stores: the account store (data folder, Key folder,
// user.mdb, the master key), the bookmark store (data folder, mark.mdb),
// and the log's day file of a date (Log folder, that file).
WriteTarget AccountStoreTarget();
WriteTarget BookmarkStoreTarget();
WriteTarget DayFileTarget(const std::string& dayFile);

}  // namespace dbutil
