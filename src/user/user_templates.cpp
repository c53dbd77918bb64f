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

TemplateCopy CopyUserTemplates() {
  // Each host text is copied at once: the next host call may reuse the
  // storage behind the pointer it returned.
  char templateDb[kPathSize];
  char templateKeys[kPathSize];
  const char* defaults = _host_path_Default();
  if (!ComposeUserDatabasePath(templateDb, sizeof templateDb, defaults) ||
      !FormatText(templateKeys, sizeof templateKeys, "%s/Key", defaults)) {
    return TemplateCopy::kMissing;
  }
  char targetFolder[kPathSize];
  char targetKeys[kPathSize];
  const char* data = _host_path_Data();
  if (data == nullptr || !FormatText(targetFolder, sizeof targetFolder, "%s", data) ||
      !FormatText(targetKeys, sizeof targetKeys, "%s/Key", data)) {
    return TemplateCopy::kMissing;
  }
  if (!platform::Exists(templateDb)) return TemplateCopy::kMissing;
  CDiskObject disk;
  if (disk.PlaceIntoFolder(templateDb, targetFolder) == CDiskObject::Placement::kAlreadyThere) {
    return TemplateCopy::kFoundInPlace;
  }

  if (!platform::Exists(templateKeys)) return TemplateCopy::kMissing;
  disk.CopyFolder(templateKeys, targetKeys);
  RestrictKeyFolder();
  return TemplateCopy::kCopied;
}

}  // namespace db_utils
