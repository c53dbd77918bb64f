// The destination of trace lines, chosen by DB_UTILS_TRACE:
//   unset, empty or "stderr"  standard error
//   "off"                     nowhere
//   anything else             a file path, opened for append (created 0644)
//
// Thread-safety: Write may be called from any thread. Each line is handed to
// write() whole (O_APPEND for files); only when the system takes part of it
// does the rest follow in a further write(), so lines of different threads
// and processes interleave at most in that rare case. Lines to a file are
// written under the sink's mutex, so those of one process never interleave
// at all. The open file is cached per path and reopened when the setting
// names another path.
#pragma once

#include <cstddef>
#include <cstring>

namespace db_host {

enum class TraceSink { kStderr, kOff, kFile };

// Where a value of DB_UTILS_TRACE sends the lines (null: unset). Inline so
// that the operator tool reads the setting exactly as the sink does.
inline TraceSink TraceSinkOf(const char* setting) {
  if (setting == nullptr || setting[0] == '\0' || std::strcmp(setting, "stderr") == 0) {
    return TraceSink::kStderr;
  }
  return std::strcmp(setting, "off") == 0 ? TraceSink::kOff : TraceSink::kFile;
}

// Writes len bytes (one whole line) to the current sink; failures are
// dropped, since nobody can act on a lost diagnostic.
void WriteTraceLine(const char* line, size_t len) noexcept;

}  // namespace db_host
