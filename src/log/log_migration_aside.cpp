#include "log/log_migration_aside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "db_utils/host_services.h"
#include "log/log_titles.h"
#include "platform/directory.h"
#include "platform/path_status.h"

namespace db_utils {
namespace {

constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// Renames from onto to unless an entry exists at to (errno EEXIST). Uses
// renameat2's no-replace mode, and on a file system without it a hard link
// followed by removing the old name.
bool RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);  // both names reach the file now; the old one just goes
  return true;
}

// True when neither base nor any of its side files exists.
bool NameIsFree(const char* base) {
  if (platform::Exists(base)) return false;
  char side[kPathSize];
  for (const char* suffix : kSideSuffixes) {
    if (!FormatText(side, sizeof side, "%s%s", base, suffix) || platform::Exists(side)) {
      return false;
    }
  }
  return true;
}

// Candidate k of the target name: k 0 is the file's own name.
bool CandidateName(const char* folder, const char* title, int k, char (&buf)[kPathSize]) {
  return k == 0 ? FormatText(buf, sizeof buf, "%s/%s.mdb", folder, title)
                : FormatText(buf, sizeof buf, "%s/%s.%d.mdb", folder, title, k);
}

void MoveSideFiles(const char* from, const char* to) {
  char sideFrom[kPathSize];
  char sideTo[kPathSize];
  for (const char* suffix : kSideSuffixes) {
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
  const char* data = _host_path_Data();
  return data != nullptr && FormatText(folder, sizeof folder, "%s/Log/%s", data, kUnmigratedFolderName);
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
