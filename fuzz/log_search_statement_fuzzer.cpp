// The log search statement builder on arbitrary queries (any numbers, a
// note without a terminator): the statement is a terminated text within its
// buffer, the note never enters it, and the pattern holds the note.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log/log_search_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DB_LOG_QUERY query;
  std::memset(&query, 0, sizeof query);
  std::memcpy(&query, data, size < sizeof query ? size : sizeof query);
  db_utils::LogSearchStatement out;
  std::memset(&out, 0x5A, sizeof out);
  if (!db_utils::BuildLogSearchStatement(query, out)) return 0;
  const size_t length = strnlen(out.text, sizeof out.text);
  if (length == sizeof out.text) std::abort();
  if (std::strncmp(out.text, "SELECT * FROM Log_Table", 23) != 0) std::abort();
  // No quote: texts reach SQL only as parameters.
  if (std::memchr(out.text, '\'', length) != nullptr) std::abort();
  if (out.bindsNote) {
    if (strnlen(out.notePattern, sizeof out.notePattern) == sizeof out.notePattern) std::abort();
    if (std::strchr(out.text, '?') == nullptr) std::abort();
  } else if (std::strchr(out.text, '?') != nullptr) {
    std::abort();
  }
  return 0;
}
