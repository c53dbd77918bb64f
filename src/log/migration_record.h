// The record of an old-format file's migration: what of its rows is in the
// day files already, so that no row is ever inserted twice, by a later
// _db_utils_Update, by dbutil migrate, or by a retry of a file kept in
// Log/unmigrated/. It lives beside the file as "<file>.migration" (the
// database suffix followed by this one, so that no listing of "*.mdb" takes
// it for a log) and moves with it.
//
// What it holds, one line each:
//   db_utils migration record 1      its form
//   file log_07.mdb                  the file's name in Log/, which a kept
//                                    file in unmigrated/ may not have now
//   identity <device> <inode>        the file's: a record left apart from its
//                                    file (the file moved back by hand) is
//                                    found again by it
//   through <logNo> <logTime>        every row of logNo <= logNo is in the
//                                    day files, except those refused; the
//                                    logTime of that row recognises the rows
//                                    as this file's
//   refused <logNo> ...              rows a day file refused (a retry tries
//                                    them again)
//   undated <YYYY-MM-DD>             the day file that takes the rows whose
//                                    stamp has no calendar date
//   day <YYYY-MM-DD> <logNo>         rows after `through` may be in that day
//                                    file, from its logNo on: written before
//                                    the first commit into the day, so that a
//                                    commit whose outcome was not learned (a
//                                    crash, a failed sync) can be checked
//   migrated                         every row is in the day files: the file
//                                    is never copied again, only removed
//   reason <text>                    why the last migration stopped, or why
//                                    a migrated file is still there
//
// The record is written whole aside and renamed over the old one
// (platform/atomic_write.h), so a crash or a power cut leaves either.
//
// Thread-safety: plain functions; the migration runs one call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db_utils/db_utils.h"
#include "platform/path_status.h"

namespace db_utils {

inline constexpr char kMigrationRecordSuffix[] = ".migration";

struct MigrationRecord {
  struct Day {
    CALTIME date{};     // year, month and day
    int64_t from = 0;   // the first logNo of the migration's rows in it
  };

  std::string file;  // the old file's name in Log/
  platform::FileIdentity identity;
  int64_t through = 0;
  int64_t throughTime = 0;  // logTime of row `through` (through > 0)
  std::vector<int64_t> refused;  // ascending, all <= through
  bool hasUndated = false;
  CALTIME undated{};
  std::vector<Day> days;
  bool migrated = false;
  std::string reason;  // one line

  // Whether any row of the file may be in a day file.
  bool AnyCopied() const { return through > 0 || !days.empty(); }
};

// "<databasePath>.migration".
std::string MigrationRecordPath(const char* databasePath);

// Reads the record at path. False when there is none (errno ENOENT), it
// cannot be read, or it is not one (errno EINVAL).
bool ReadMigrationRecord(const char* path, MigrationRecord& out);

// Puts record at path in place of any earlier one, durably. False with
// errno when it could not be written.
bool WriteMigrationRecord(const char* path, const MigrationRecord& record);

// The record of the database at path: the one beside it, else one in any of
// the folders whose identity is the file's (a record left behind when its
// file was moved away by hand). recordPath receives where it lies.
enum class RecordSearch {
  kFound,
  kNone,        // the file has no record: none of its rows was copied
  kUnreadable,  // a record is beside it that cannot be read (errno set)
};
RecordSearch FindMigrationRecord(const char* databasePath, const std::vector<std::string>& folders,
                                 MigrationRecord& out, std::string& recordPath);

}  // namespace db_utils
