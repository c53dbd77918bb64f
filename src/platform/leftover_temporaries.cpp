/*
 * Finds write-aside temporaries by name and age, and unlinks the old ones.
 */
#include "platform/leftover_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string_view>

#include "platform/directory.h"
#include "platform/sibling_temp_file.h"

namespace db_utils::platform {

std::vector<WriteAsideTemporary> ListWriteAsideTemporaries(const char* folder,
                                                           std::chrono::seconds age) {
  std::vector<WriteAsideTemporary> found;
  std::vector<std::string> names;
  if (folder == nullptr || !ListFiles(folder, "", names)) return found;
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    std::string_view target;
    if (!IsSiblingTempName(name, &target)) continue;
    const std::string path = std::string(folder) + "/" + name;
    struct stat st{};
    // ListFiles follows links, but lstat does not, so a link to a regular file is skipped here, as
    // is a file gone since the listing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // With an age of 600, a file changed 600 seconds ago is a leftover, one changed 599 seconds
    // ago is not.
    found.push_back({name, std::string(target), now - st.st_mtime >= age.count()});
  }
  return found;
}

int RemoveLeftoverTemporaries(const char* folder, std::chrono::seconds age) {
  int removed = 0;
  // A null folder yields an empty list, so the string below is never built from null.
  for (const WriteAsideTemporary& temp : ListWriteAsideTemporaries(folder, age)) {
    if (!temp.leftover) continue;
    removed += ::unlink((std::string(folder) + "/" + temp.name).c_str()) == 0;
  }
  return removed;
}

}  // namespace db_utils::platform
