#include "mark/mark_statement.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace db_utils {
namespace {

// Formats a clause onto the end of the statement; false when it does not
// fit (the statement then holds a cut clause and is unusable).
__attribute__((format(printf, 3, 4))) bool Append(char (&statement)[kStatementSize],
                                                  std::size_t& length, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  bool fit = FormatTextV(statement + length, sizeof statement - length, format, args);
  va_end(args);
  if (fit) length += std::strlen(statement + length);
  return fit;
}

}  // namespace

bool BuildMarkSearch(const DB_MARK_QUERY& query, MarkSearchStatement& out) {
  out.text[0] = '\0';
  out.parameterCount = 0;
  std::size_t length = 0;

  CopyField(out.name, query.bmName, sizeof query.bmName);
  if (!Append(out.text, length, "SELECT * FROM Bookmark_Table WHERE bmName = ?")) return false;
  out.parameters[out.parameterCount++] = out.name;

  if (query.timeFrom != 0 &&
      !Append(out.text, length, " AND bmTime >= %" PRId64, query.timeFrom)) {
    return false;
  }
  if (query.timeTo != 0 && !Append(out.text, length, " AND bmTime <= %" PRId64, query.timeTo)) {
    return false;
  }
  if (query.bmNo != 0 && !Append(out.text, length, " AND bmNo = %" PRId64, query.bmNo)) {
    return false;
  }
  CopyField(out.user, query.bmUser, sizeof query.bmUser);
  if (out.user[0] != '\0') {
    if (!Append(out.text, length, " AND bmUser = ?")) return false;
    out.parameters[out.parameterCount++] = out.user;
  }
  char note[kFragmentSize];
  CopyField(note, query.bmNote, sizeof query.bmNote);
  if (note[0] != '\0') {
    // The note may occur anywhere; '%' and '_' inside it keep their LIKE
    // meaning.
    if (!FormatText(out.notePattern, sizeof out.notePattern, "%%%%%s%%%%", note) ||
        !Append(out.text, length, " AND bmNote LIKE ?")) {
      return false;
    }
    out.parameters[out.parameterCount++] = out.notePattern;
  }
  return Append(out.text, length, " ORDER BY Bookmark_Table.bmNo asc;");
}

}  // namespace db_utils
