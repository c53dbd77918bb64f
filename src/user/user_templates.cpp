#include "user/user_templates.h"

#include "db_utils/host_services.h"
#include "disk/disk_object.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "platform/path_status.h"
#include "user/key_file.h"

namespace db_utils {

TemplateCopy CopyUserTemplates() {
  // Each host text is copied at once: the next host call may reuse the
  // storage behind the pointer it returned.
  char templateDb[kPathSize];
  char templateKeys[kPathSize];
  const char* defaults = _host_path_Default();
  if (!ComposeUserDatabasePath(templateDb, sizeof templateDb, defaults) ||
      !ComposeKeyFolderOf(defaults, templateKeys, sizeof templateKeys)) {
    TraceStartFailure("user", "the template paths do not fit %zu characters", kPathSize - 1);
    return TemplateCopy::kMissing;
  }
  char targetFolder[kPathSize];
  char targetKeys[kPathSize];
  const char* data = _host_path_Data();
  if (data == nullptr || !FormatText(targetFolder, sizeof targetFolder, "%s", data) ||
      !ComposeKeyFolderOf(data, targetKeys, sizeof targetKeys)) {
    TraceStartFailure("user", "the data paths do not fit %zu characters", kPathSize - 1);
    return TemplateCopy::kMissing;
  }
  if (!platform::Exists(templateDb)) {
    TraceMissingTemplate("user", templateDb);
    return TemplateCopy::kMissing;
  }
  CDiskObject disk;
  if (disk.PlaceIntoFolder(templateDb, targetFolder) == CDiskObject::Placement::kAlreadyThere) {
    return TemplateCopy::kFoundInPlace;
  }

  if (!platform::Exists(templateKeys)) {
    TraceMissingTemplate("user", templateKeys);
    return TemplateCopy::kMissing;
  }
  disk.CopyFolder(templateKeys, targetKeys);
  return TemplateCopy::kCopied;
}

}  // namespace db_utils
