#include "user/user_templates.h"

#include <cerrno>
#include <string>

#include "db_utils/host_services.h"
#include "disk/disk_object.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "platform/file_copy.h"
#include "platform/path_status.h"
#include "platform/system_error.h"
#include "user/account_database.h"
#include "user/key_file.h"

namespace db_utils {

TemplateCopy CopyUserTemplates(std::unique_ptr<platform::SiblingTempFile>& database) {
  database.reset();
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
  char targetDb[kPathSize];
  char targetKeys[kPathSize];
  const char* data = _host_path_Data();
  if (!ComposeUserDatabasePath(targetDb, sizeof targetDb, data) ||
      !ComposeKeyFolderOf(data, targetKeys, sizeof targetKeys)) {
    TraceStartFailure("user", "the data paths do not fit %zu characters", kPathSize - 1);
    return TemplateCopy::kMissing;
  }
  // Both templates are looked for before anything is copied: without the
  // Key folder no user.mdb is put in place either.
  for (const char* needed : {templateDb, templateKeys}) {
    if (!platform::Exists(needed)) {
      TraceMissingTemplate("user", needed);
      return TemplateCopy::kMissing;
    }
  }
  // Cheap early answer; the placement after the provisioning settles a race.
  if (!UserStartProvisions(targetDb)) return TemplateCopy::kFoundInPlace;
  // The start has made the data folder and checked that it is there.
  database = platform::CopyFileAside(templateDb, targetDb);
  if (database == nullptr) {
    const std::string why = platform::SystemErrorText(errno);
    TraceStartFailure("user", "cannot copy the template %s beside %s: %s", templateDb, targetDb,
                      why.c_str());
    return TemplateCopy::kMissing;
  }
  CDiskObject disk;
  disk.CopyFolder(templateKeys, targetKeys);
  return TemplateCopy::kCopied;
}

}  // namespace db_utils
