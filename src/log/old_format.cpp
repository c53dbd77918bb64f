#include "log/old_format.h"

#include "log/log_titles.h"

namespace db_utils {

bool IsOldFormatTitle(const char* title) {
  return title != nullptr && OldFormatNumber(title) != 0;
}

void ForEachOldFormatFile(const LogTitleVisitor& visit) {
  // ForEachLogTitle already skips the template and titles longer than a
  // title buffer holds.
  ForEachLogTitle([&visit](const char* title, const char* path) {
    return IsOldFormatTitle(title) ? visit(title, path) : true;
  });
}

}  // namespace db_utils
