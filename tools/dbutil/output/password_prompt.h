// Passwords for account commands: typed without echo on the terminal, or
// one line read from stdin (--password-stdin). The text lives in a
// SecretText that wipes itself; nothing here ever prints it.
//
// Thread-safety: reads the process's terminal; call from the main thread.
#pragma once

#include "base/secret_text.h"

namespace dbutil {

// fromStdin: read one line from stdin. Otherwise prompt on /dev/tty with
// echo off; confirm asks a second time and requires both to match. Throws
// ToolError when no password can be read or it is longer than 63 bytes.
SecretText ReadPassword(bool fromStdin, const char* prompt, bool confirm);

}  // namespace dbutil
