// Translation of the Access SQL that clients send into SQLite SQL.
//
// The forms that SQLite rejects or reads with another meaning, and what
// they become:
//   DELETE * FROM t ...            ->  DELETE FROM t ...
//   UPDATE t SET t.a = ?, t.b = 1  ->  UPDATE t SET a = ?, b = 1
//   #2024-01-15 03:04:05#, #1/15/2024 3:04 PM#, {ts '...'}, {d '...'},
//   {t '...'}                      ->  '2024-01-15 03:04:05' (ISO 8601 text)
//   a & b                          ->  access_concat(a, b)   (text join, NULL as empty)
//   a + b, a - b, a * b, a / b,
//   a \ b, a Mod b, a ^ b          ->  access_plus(a, b), ... (Access arithmetic;
//                                      + joins two texts)
//   column types in CREATE TABLE and ALTER TABLE ... ADD: YESNO/BIT never
//   NULL, NUMERIC/DECIMAL/MONEY/CURRENCY and MEMO kept as exact text,
//   text compared without regard to case, COUNTER numbered by the database
//   (access_ddl.cpp).
// The access_* functions are the connection's (access_functions.h).
// Operators are read with Access's precedence and written out as function
// calls, so SQLite's own precedence cannot change their meaning; anything
// else passes through unchanged, byte for byte (string literals, quoted
// identifiers, comments and parameter markers are never altered, and
// parameters keep their order). Where the translation cannot be sure of the
// meaning it refuses the statement (Translation::ok() false) instead of
// passing on something SQLite would read otherwise.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db_odbc {

enum class SqlTokenKind {
  kSpace,        // white space
  kComment,      // -- to end of line, or /* ... */
  kWord,         // identifier or keyword
  kQuotedName,   // "name", [name] or `name`
  kString,       // 'text' with '' inside
  kNumber,       // 12, 1.5, .5, 1e-3, 0x1F
  kParameter,    // ?, ?NNN, :name, @name, $name
  kDateLiteral,  // #...# (Access)
  kSymbol,       // an operator (||, <=, <>, ->>, ...) or any other character
};

struct SqlToken {
  SqlTokenKind kind;
  std::string_view text;
};

// Splits SQL into tokens; the concatenation of all token texts is the input.
// An unterminated literal or comment runs to the end of the input.
std::vector<SqlToken> TokenizeSql(std::string_view sql);

// Whether a string, quoted name or date literal token lacks its closing
// quote (it then ran to the end of the input).
bool IsUnterminated(const SqlToken& token);

struct Translation {
  std::string sql;
  std::string sqlstate;  // empty when translated
  std::string message;
  bool ok() const { return sqlstate.empty(); }
};

// Access SQL -> SQLite SQL as described above.
Translation TranslateAccessSql(std::string_view sql);

}  // namespace db_odbc
