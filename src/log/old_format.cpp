#include "log/old_format.h"

#include <cstdio>
#include <cstring>

namespace db_utils {

bool IsOldFormatTitle(const char* title) {
  if (title == nullptr || std::strcmp(title, "log") == 0) return false;
  int number = 0;  // stays 0 when the title does not read as "log_NN"
  std::sscanf(title, "log_%02d", &number);
  return number != 0;
}

void ForEachOldFormatFile(const LogTitleVisitor& visit) {
  // ForEachLogTitle already skips the template and titles longer than a
  // title buffer holds.
  ForEachLogTitle([&visit](const char* title, const char* path) {
    return IsOldFormatTitle(title) ? visit(title, path) : true;
  });
}

}  // namespace db_utils
