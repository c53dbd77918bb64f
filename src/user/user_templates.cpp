#include "user/user_templates.h"

#include <sys/stat.h>

#include "db_utils/host_services.h"
#include "disk/disk_object.h"
#include "frame/text_buffer.h"
#include "platform/path_status.h"

namespace db_utils {

void RestrictKeyFolder() {
  const char* data = _host_path_Data();
  char folder[kPathSize];
  if (data == nullptr || !FormatText(folder, sizeof folder, "%s/Key", data)) return;
  ::chmod(folder, 0700);
}

int CopyUserTemplates() {
  const char* defaults = _host_path_Default();
  const char* data = _host_path_Data();
  if (defaults == nullptr || data == nullptr) return 0;
  char templateDb[kPathSize];
  char targetFolder[kPathSize];
  if (!FormatText(templateDb, sizeof templateDb, "%s/user.mdb", defaults) ||
      !FormatText(targetFolder, sizeof targetFolder, "%s", data)) {
    return 0;
  }
  if (!platform::Exists(templateDb)) return 0;
  CDiskObject disk;
  disk.CopyIntoFolder(templateDb, targetFolder);

  char templateKeys[kPathSize];
  char targetKeys[kPathSize];
  if (!FormatText(templateKeys, sizeof templateKeys, "%s/Key", defaults) ||
      !FormatText(targetKeys, sizeof targetKeys, "%s/Key", data)) {
    return 0;
  }
  if (!platform::Exists(templateKeys)) return 0;
  disk.CopyFolder(templateKeys, targetKeys);
  RestrictKeyFolder();
  return 1;
}

}  // namespace db_utils
