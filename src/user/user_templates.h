// Putting the account templates in place: "<default>/user.mdb" copied into
// the data directory unless a user.mdb is already there (no-replace
// placement: of several processes starting at once on a new data folder,
// exactly one places it), and then the files of "<default>/Key" into
// "<data>/Key" (which the start has made private to its owner; the copy
// leaves the folder's mode as it is).
//
// Thread-safety: runs inside the user store's start, which overlaps no
// other call of the store.
#pragma once

#include "frame/database_paths.h"

namespace db_utils {

enum class TemplateCopy {
  kMissing,       // a template is missing: nothing copied, or the placed
                  // user.mdb stays without the Key folder's files; a trace
                  // line names it
  kFoundInPlace,  // a user.mdb was placed by someone else meanwhile: it is
                  // used as found, and nothing else is copied
  kCopied,        // user.mdb placed and the Key folder copied; a copy that
                  // failed for another reason is not noticed and shows later
};

TemplateCopy CopyUserTemplates();

}  // namespace db_utils
