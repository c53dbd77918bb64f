// The statement of a log search, built from a DB_LOG_QUERY.
//
// "SELECT * FROM Log_Table", then the conditions that apply in this order:
// logNoFrom, logNoTo, logTimeFrom, logTimeTo, the exact logNo (only when
// neither logNo bound is set), logType, logNote; then
// " ORDER BY Log_Table.logNo asc;". The first condition opens with WHERE,
// every later one with AND. Numbers are written in signed decimal; the note
// never enters the statement text: it reaches it as the bound pattern
// "%%<text>%%", whose wildcards (% and _) in the text are kept, so the
// condition matches every note that contains the text.
//
// Each part is composed in a fragment buffer, the whole in a statement
// buffer; a part or statement that would not fit fails the build rather
// than run a cut statement (with the parts used here it always fits).
//
// Thread-safety: a pure function; safe from any thread.
#pragma once

#include <cstddef>

#include "db_utils/db_utils.h"
#include "frame/text_buffer.h"

namespace db_utils {

// "%%" + at most 63 characters of the query's note + "%%" + NUL: the
// pattern is a parameter, not a statement part, and is never cut.
inline constexpr std::size_t kNotePatternSize = sizeof(DB_LOG_QUERY::logNote) + 4;

struct LogSearchStatement {
  char text[kStatementSize];
  // True when the statement has one parameter, the note pattern.
  bool bindsNote;
  char notePattern[kNotePatternSize];
};

// Builds the statement of query into out. False when a part or the whole
// statement did not fit its buffer (out is then not to be run). A note
// without a terminator within its field is read up to its 63rd character.
bool BuildLogSearchStatement(const DB_LOG_QUERY& query, LogSearchStatement& out);

}  // namespace db_utils
