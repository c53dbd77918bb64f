// A host that only starts and stops the library, for the start-failure
// tests: prints the result of _db_utils_Init on stdout.
#include <cstdio>

#include "db_utils/db_utils.h"

int main() {
  const int started = _db_utils_Init();
  _db_utils_Exit();
  std::printf("%d\n", started);
  return 0;
}
