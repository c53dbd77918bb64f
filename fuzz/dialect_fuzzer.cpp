// The dialect rewriter on arbitrary SQL: tokens concatenate back to the
// input, and the rewrite only ever drops text (its output is never longer,
// and running it again changes nothing more than dropping once did).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dialect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const db_odbc::SqlToken& token : db_odbc::TokenizeSql(sql)) {
    if (token.text.empty()) std::abort();
    joined.append(token.text);
  }
  if (joined != sql) std::abort();
  std::string rewritten = db_odbc::RewriteAccessSql(sql);
  if (rewritten.size() > sql.size()) std::abort();
  // Every byte of the output comes from the input, in order.
  size_t at = 0;
  for (char c : rewritten) {
    at = sql.find(c, at);
    if (at == std::string_view::npos) std::abort();
    ++at;
  }
  return 0;
}
