// --trace FILE: the library writes its diagnostic lines into the file only
// when it has something to say, and drops them silently when the file
// cannot be opened. dbutil therefore opens (creates) the file before the
// command runs: the file is there afterwards even when the library had
// nothing to report, and a path that cannot be written is refused at once
// instead of losing every line.
//
// Thread-safety: main thread only, before the library is used.
#pragma once

#include <string>

namespace dbutil {

// Throws ToolError when the trace setting names a file that cannot be
// opened for appending. "stderr", "off" and an empty setting need nothing.
void PrepareTraceFile(const std::string& setting);

}  // namespace dbutil
