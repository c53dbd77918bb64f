// Placeholder until the search is built: a search answers 0.
#include "log/log_search.h"

namespace db_utils {

int SearchLog(CLogDb&, DB_LOG_QUERY&, DB_LOG_LIST&, DB_LOG_PAGES*) { return 0; }

}  // namespace db_utils
