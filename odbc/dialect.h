// Rewriter from the Access SQL that the library sends to SQLite SQL.
//
// It knows exactly two Access forms that SQLite rejects:
//   DELETE * FROM t ...            ->  DELETE FROM t ...
//   UPDATE t SET t.a = ?, t.b = 1  ->  UPDATE t SET a = ?, b = 1
// (only assignment targets qualified with the updated table lose the
// qualifier). Everything else, including trailing ';' and ASC/DESC, passes
// through unchanged. String literals, quoted identifiers, comments and
// parameter markers are copied byte for byte; the rewriter only ever drops
// tokens, it never inserts or alters one.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db_odbc {

enum class SqlTokenKind {
  kSpace,       // white space
  kComment,     // -- to end of line, or /* ... */
  kWord,        // identifier or keyword
  kQuotedName,  // "name", [name] or `name`
  kString,      // 'text' with '' inside
  kNumber,
  kParameter,   // ?, ?NNN, :name, @name, $name
  kSymbol,      // any other single character
};

struct SqlToken {
  SqlTokenKind kind;
  std::string_view text;
};

// Splits SQL into tokens; the concatenation of all token texts is the input.
// An unterminated literal or comment runs to the end of the input.
std::vector<SqlToken> TokenizeSql(std::string_view sql);

// Access SQL -> SQLite SQL as described above.
std::string RewriteAccessSql(std::string_view sql);

}  // namespace db_odbc
