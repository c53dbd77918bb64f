// The system's message text for an error number.
//
// Thread-safety: safe from any thread (strerror_r, no shared buffer).
#pragma once

#include <string>

namespace db_utils::platform {

// The message for err (an errno value) with white space removed at both
// ends, e.g. "No such file or directory"; "Unknown error <n>" when the
// system has none.
std::string SystemErrorText(int err);

}  // namespace db_utils::platform
