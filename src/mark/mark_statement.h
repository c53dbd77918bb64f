// The bookmark search statement, composed from the query's clauses in a
// fixed order: name (always), lower and upper time bound, number, user,
// note, then the ordering by bmNo. Numbers go into the text in signed
// decimal; the texts (name, user, note pattern) only ever as parameters,
// which are listed in the order of their placeholders.
//
// Thread-safety: a value type; BuildMarkSearch touches nothing shared.
#pragma once

#include <cstddef>

#include "db_utils/db_utils.h"
#include "frame/text_buffer.h"

namespace db_utils {

struct MarkSearchStatement {
  static constexpr std::size_t kMaxParameters = 3;

  char text[kStatementSize];
  // Parameter texts, each read from its query field up to the terminator or
  // 63 bytes.
  char name[kFragmentSize];
  char user[kFragmentSize];
  char notePattern[kFragmentSize + 4];  // "%%" + note + "%%"
  // Parameters in placeholder order; they point into this object.
  const char* parameters[kMaxParameters];
  std::size_t parameterCount;
};

// Fills out from query. False when the statement or the note pattern does
// not fit its buffer; out is then unusable. The name is not checked for emptiness
// here: the search refuses an empty name before composing anything.
bool BuildMarkSearch(const DB_MARK_QUERY& query, MarkSearchStatement& out);

}  // namespace db_utils
