// host_util: directory creation and the diagnostic trace.
#include "db_utils/host_services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "make_directories.h"
#include "trace_sink.h"

namespace {

// A trace line holds at most this many bytes, its '\n' included.
constexpr size_t kTraceLineMax = 1024;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// After a cut at len, drops a multi-byte UTF-8 sequence left incomplete, so
// the line stays valid text.
size_t WithoutCutSequence(const char* text, size_t len) {
  size_t start = len;
  while (start > 0 && len - start < 4 && IsUtf8Continuation(text[start - 1])) --start;
  if (start == 0) return len;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t have = len - (start - 1);
  return (lead >= 0xC0 && have < need) ? start - 1 : len;
}

}  // namespace

extern "C" void _host_util_MakeDirs(const char* path) {
  if (path == nullptr) return;
  int cause = 0;
  try {
    std::string text(path);
    size_t last_slash = text.rfind('/');
    if (last_slash == std::string::npos) return;  // a bare file name
    if (last_slash == 0) return;                  // "/name": the root exists
    if (!db_host::MakeDirectoryChain(text.substr(0, last_slash), 0777)) cause = errno;
  } catch (...) {
    // out of memory: the caller sees the failure at its next file operation
    cause = ENOMEM;
  }
  // Set last, after the temporaries are gone: a caller that finds the
  // folder missing may quote errno.
  if (cause != 0) errno = cause;
}

extern "C" void _host_util_Trace(const char* format, ...) {
  if (format == nullptr) return;
  char line[kTraceLineMax];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (written < 0) return;
  size_t len = static_cast<size_t>(written);
  if (len > sizeof line - 1) {
    // Cut: keep room for the '\n' and do not split a character.
    len = WithoutCutSequence(line, sizeof line - 1);
  }
  // The formats end in "\r\n" or "\n"; the sink's lines end in one '\n'.
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  line[len++] = '\n';
  db_host::WriteTraceLine(format, line, len);
}
