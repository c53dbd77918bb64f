#include "dbutil_runner.h"
