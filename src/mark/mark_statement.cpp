#include "mark/mark_statement.h"

#include <cinttypes>
#include <cstring>

namespace db_utils {
namespace {

// Appends a composed clause to the statement; false when it does not fit.
bool Append(char (&statement)[kStatementSize], std::size_t& length, const char* clause) {
  if (!FormatText(statement + length, sizeof statement - length, "%s", clause)) return false;
  length += std::strlen(clause);
  return true;
}

}  // namespace

bool BuildMarkSearch(const DB_MARK_QUERY& query, MarkSearchStatement& out) {
  out.text[0] = '\0';
  out.parameterCount = 0;
  std::size_t length = 0;
  char clause[kFragmentSize];

  CopyField(out.name, query.bmName, sizeof query.bmName);
  if (!FormatText(clause, sizeof clause, "SELECT * FROM Bookmark_Table WHERE bmName = ?") ||
      !Append(out.text, length, clause)) {
    return false;
  }
  out.parameters[out.parameterCount++] = out.name;

  if (query.timeFrom != 0) {
    if (!FormatText(clause, sizeof clause, " AND bmTime >= %" PRId64, query.timeFrom) ||
        !Append(out.text, length, clause)) {
      return false;
    }
  }
  if (query.timeTo != 0) {
    if (!FormatText(clause, sizeof clause, " AND bmTime <= %" PRId64, query.timeTo) ||
        !Append(out.text, length, clause)) {
      return false;
    }
  }
  if (query.bmNo != 0) {
    if (!FormatText(clause, sizeof clause, " AND bmNo = %" PRId64, query.bmNo) ||
        !Append(out.text, length, clause)) {
      return false;
    }
  }
  CopyField(out.user, query.bmUser, sizeof query.bmUser);
  if (out.user[0] != '\0') {
    if (!FormatText(clause, sizeof clause, " AND bmUser = ?") || !Append(out.text, length, clause)) {
      return false;
    }
    out.parameters[out.parameterCount++] = out.user;
  }
  char note[kFragmentSize];
  CopyField(note, query.bmNote, sizeof query.bmNote);
  if (note[0] != '\0') {
    // The note may occur anywhere; '%' and '_' inside it keep their LIKE
    // meaning.
    if (!FormatText(out.notePattern, sizeof out.notePattern, "%%%%%s%%%%", note) ||
        !FormatText(clause, sizeof clause, " AND bmNote LIKE ?") ||
        !Append(out.text, length, clause)) {
      return false;
    }
    out.parameters[out.parameterCount++] = out.notePattern;
  }
  return FormatText(clause, sizeof clause, " ORDER BY Bookmark_Table.bmNo asc;") &&
         Append(out.text, length, clause);
}

}  // namespace db_utils
