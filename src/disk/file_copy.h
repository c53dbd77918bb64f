// Copying one file into place so that no half-copied file is ever visible
// under the target name: the data goes to a temporary file in the target's
// folder, is flushed to disk, and then renamed over the target.
//
// Thread-safety: safe to call from several threads; two copies onto the same
// target race like two renames (the last one wins, each one whole).
#pragma once

#include <string>

namespace db_utils {

// Copies source to target, replacing an existing target file. Returns 0 on
// success, else the errno of the first step that failed; the temporary file
// is removed then and the target is left as it was.
int CopyFileReplacing(const std::string& source, const std::string& target);

}  // namespace db_utils
