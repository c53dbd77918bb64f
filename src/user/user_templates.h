// Putting the account templates aside for a first start, once the data
// folder is in place: a copy of "<default>/user.mdb" as a hidden
// write-aside temporary beside "<data>/user.mdb" (not yet placed: the start
// provisions the administrator into it first, then places it without
// replacing), and the files of
// "<default>/Key" copied into "<data>/Key" (which the start has made private
// to its owner; the copy leaves the folder's mode as it is).
//
// Thread-safety: runs inside the user store's start, which overlaps no
// other call of the store.
#pragma once

#include <memory>

#include "frame/database_paths.h"
#include "platform/sibling_temp_file.h"

namespace db_utils {

enum class TemplateCopy {
  kMissing,       // a template is missing, or the copy aside failed:
                  // nothing is left beside user.mdb; a trace line names it
  kFoundInPlace,  // a user.mdb was placed by someone else meanwhile: it is
                  // used as found, and nothing is copied
  kCopied,        // the copy aside is in database (open, not yet synced)
                  // and the Key folder copied; a Key file copy that failed
                  // is not noticed and shows later
};

TemplateCopy CopyUserTemplates(std::unique_ptr<platform::SiblingTempFile>& database);

}  // namespace db_utils
