// Placeholder until the old-format migration is built: both exports answer 0.
#include "frame/lifecycle.h"

namespace db_utils {

int HasOldFormatLogs() { return 0; }
int MigrateOldFormatLogs(int) { return 0; }

}  // namespace db_utils
