// Asking the operator before a change that cannot be undone.
//
// Thread-safety: main thread only (reads stdin, writes stderr).
#pragma once

#include <string>

namespace dbutil {

// True when stdin is a terminal and the operator answers y or yes to the
// question (printed on stderr with "[y/N]"); false otherwise, and at once
// when stdin is no terminal.
bool AskYes(const std::string& question);

}  // namespace dbutil
