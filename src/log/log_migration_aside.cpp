#include "log/log_migration_aside.h"

#include <cerrno>
#include <cstdio>

#include "db_utils/host_services.h"
#include "log/day_files.h"
#include "log/log_titles.h"
#include "platform/database_side_files.h"
#include "platform/durable_folder.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"

namespace db_utils {
namespace {

using platform::kDatabaseSideSuffixes;
using platform::RenameNoReplace;

// True when neither base nor any of its side files exists.
bool NameIsFree(const char* base) {
  if (platform::Exists(base)) return false;
  char side[kPathSize];
  for (const char* suffix : kDatabaseSideSuffixes) {
    if (!FormatText(side, sizeof side, "%s%s", base, suffix) || platform::Exists(side)) {
      return false;
    }
  }
  return true;
}

// Candidate k of the target name (log_titles.h): k 0 is the file's own name.
bool CandidateName(const char* folder, const char* title, int k, char (&buf)[kPathSize]) {
  char name[kPathSize];
  return ComposeKeptName(name, sizeof name, title, k) &&
         FormatText(buf, sizeof buf, "%s/%s", folder, name);
}

void MoveSideFiles(const char* from, const char* to) {
  char sideFrom[kPathSize];
  char sideTo[kPathSize];
  for (const char* suffix : kDatabaseSideSuffixes) {
    if (!FormatText(sideFrom, sizeof sideFrom, "%s%s", from, suffix) ||
        !FormatText(sideTo, sizeof sideTo, "%s%s", to, suffix) || !platform::Exists(sideFrom)) {
      continue;
    }
    if (!RenameNoReplace(sideFrom, sideTo)) {
      _host_util_Trace("Side file %s could not be moved beside %s\r\n", sideFrom, sideTo);
    }
  }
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
    if (!RenameNoReplace(path, target)) {
      if (errno == EEXIST) continue;  // taken since the test: try the next
      return false;
    }
    MoveSideFiles(path, target);
    FormatText(movedTo, sizeof movedTo, "%s", target);  // fits: target did
    return true;
  }
  return false;
}

}  // namespace db_utils
