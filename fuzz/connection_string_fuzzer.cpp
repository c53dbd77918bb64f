// The driver's connection-string parser on arbitrary text: it never fails,
// and every pair it reads, written back with FormatAttribute, parses to the
// same key and value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connection_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  db_odbc::ConnectionString parsed = db_odbc::ConnectionString::Parse(text);
  for (const auto& [key, value] : parsed.pairs()) {
    // Keys with '=', ';' or braces cannot be written back; values always can.
    if (key.empty() || key.find_first_of("=;{} \t") != std::string::npos) continue;
    std::string again = db_odbc::FormatAttribute(key, value);
    auto back = db_odbc::ConnectionString::Parse(again).Get(key);
    if (!back || *back != value) std::abort();
  }
  return 0;
}
