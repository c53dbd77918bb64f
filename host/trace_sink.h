// The destination of trace lines, chosen by DB_UTILS_TRACE:
//   unset, empty or "stderr"  standard error
//   "off"                     nowhere
//   anything else             a file path, opened for append (created 0644)
//
// Lines of one kind beyond a few a second are counted instead of written
// (trace_repeats.h), so an overload leaves a few lines with their counts.
//
// Thread-safety: WriteTraceLine may be called from any thread. Each line is
// handed to write() whole (O_APPEND for files); only when the system takes
// part of it does the rest follow in a further write(), so lines of
// different threads and processes interleave at most in that rare case. The
// lines of one process are written under one mutex, so they never
// interleave. The open file is cached per path and reopened when the
// setting names another path.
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

// Writes len bytes (one whole line) of the kind (the format it was made
// from) to the current sink, unless it is one of a flood of that kind: then
// it is counted and the count written later (trace_repeats.h). Failures are
// dropped, since nobody can act on a lost diagnostic.
void WriteTraceLine(const char* kind, const char* line, size_t len) noexcept;

}  // namespace db_host
