// A row of the event log as one JSON object, the one encoding that every
// machine-read form of a row uses (`log --format json` and `jsonl`,
// `log follow`, and what ships rows elsewhere):
//   {"logNo":N,"time":"<RFC 3339 local>","type":"<name or number>",
//    "note":"...","logTime":N,"logType":N,"day":"YYYY-MM-DD","cursor":"..."}
// Written straight into a buffer (no JSON tree per row), byte for byte as
// nlohmann/json would dump the same object (json_text.h).
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "reading/log_scan.h"

namespace dbutil {

// The row's object on one line, without a line break, appended to out.
void AppendRowJson(std::string& out, const LogRow& row);

}  // namespace dbutil
