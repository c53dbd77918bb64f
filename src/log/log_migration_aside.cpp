#include "log/log_migration_aside.h"

#include <cerrno>
#include <cstdio>

#include "db_utils/host_services.h"
#include "log/day_files.h"
#include "log/log_titles.h"
#include "log/migration_record.h"
#include "platform/database_side_files.h"
#include "platform/durable_folder.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "platform/system_error.h"

namespace db_utils {
namespace {

using platform::RenameNoReplace;

// What moves with a database, after it: the database engine's side files,
// then the migration record.
constexpr const char* kCompanionSuffixes[] = {platform::kWalSuffix, platform::kShmSuffix,
                                              platform::kJournalSuffix, kMigrationRecordSuffix};

// True when neither base nor any of its companions exists.
bool NameIsFree(const char* base) {
  if (platform::Exists(base)) return false;
  char companion[kPathSize];
  for (const char* suffix : kCompanionSuffixes) {
    if (!FormatText(companion, sizeof companion, "%s%s", base, suffix) ||
        platform::Exists(companion)) {
      return false;
    }
  }
  return true;
}

// Candidate k of the target name: k 0 is the file's own name.
bool CandidateName(const char* folder, const char* title, int k, char (&buf)[kPathSize]) {
  char name[kPathSize];
  return ComposeKeptName(name, sizeof name, title, k) &&
         FormatText(buf, sizeof buf, "%s/%s", folder, name);
}

void MoveCompanions(const char* from, const char* to) {
  char companionFrom[kPathSize];
  char companionTo[kPathSize];
  for (const char* suffix : kCompanionSuffixes) {
    if (!FormatText(companionFrom, sizeof companionFrom, "%s%s", from, suffix) ||
        !FormatText(companionTo, sizeof companionTo, "%s%s", to, suffix) ||
        !platform::Exists(companionFrom)) {
      continue;
    }
    if (!RenameNoReplace(companionFrom, companionTo)) {
      _host_util_Trace("%s could not be moved beside %s (%s)\r\n", companionFrom, to,
                       platform::SystemErrorText(errno).c_str());
    }
  }
}

// Moves the database at path onto target with its companions; false with
// errno when the database itself could not be moved.
bool MoveWithCompanions(const char* path, const char* target) {
  if (!RenameNoReplace(path, target)) return false;
  MoveCompanions(path, target);
  return true;
}

}  // namespace

bool ComposeUnmigratedFolder(char (&folder)[kPathSize]) {
  return ComposeUnmigratedFolderOf(_host_path_Data(), folder);
}

bool MoveAsideUnmigrated(const char* path, const char* title, char (&movedTo)[kPathSize]) {
  movedTo[0] = '\0';
  char folder[kPathSize];
  if (!ComposeUnmigratedFolder(folder)) return false;
  if (!platform::MakeDirectory(folder) && errno != EEXIST) return false;

  char target[kPathSize];
  for (int k = 0; k <= kMaxUnmigratedSuffix; ++k) {
    if (!CandidateName(folder, title, k, target)) return false;
    if (!NameIsFree(target)) continue;
    if (!MoveWithCompanions(path, target)) {
      if (errno == EEXIST) continue;  // taken since the test: try the next
      return false;
    }
    FormatText(movedTo, sizeof movedTo, "%s", target);  // fits: target did
    return true;
  }
  errno = EEXIST;
  return false;
}

bool MoveBackFromUnmigrated(const char* keptPath, const char* logFolder, const char* name,
                            char (&movedTo)[kPathSize]) {
  movedTo[0] = '\0';
  char target[kPathSize];
  if (!FormatText(target, sizeof target, "%s/%s", logFolder, name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!NameIsFree(target)) {
    errno = EEXIST;
    return false;
  }
  if (!MoveWithCompanions(keptPath, target)) return false;
  FormatText(movedTo, sizeof movedTo, "%s", target);
  return true;
}

}  // namespace db_utils
