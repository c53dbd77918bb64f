// JSON strings written by hand for the forms that stream many rows, byte
// for byte as nlohmann/json's dump writes them with replace and without
// ensure_ascii: " \ \b \f \n \r \t escaped, other control characters as
// \u00xx, UTF-8 passed as it is, each ill-formed part as U+FFFD
// (utf8_text.h). A row then reads the same whichever way it was written.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace dbutil {

// The text as a quoted JSON string, appended to out.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace dbutil
