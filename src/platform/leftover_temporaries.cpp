#include "platform/leftover_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/sibling_temp_file.h"

namespace db_utils::platform {

int RemoveLeftoverTemporaries(const char* folder, std::chrono::seconds age) {
  std::vector<std::string> names;
  if (folder == nullptr || !ListFiles(folder, "", names)) return 0;
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const std::string& name : names) {
    if (!IsSiblingTempName(name)) continue;
    const std::string path = std::string(folder) + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < age.count()) continue;
    removed += ::unlink(path.c_str()) == 0;
  }
  return removed;
}

}  // namespace db_utils::platform
