// Maps SQLite result codes and messages to ODBC SQLSTATEs.
//
// Thread-safety: pure function, safe from any thread.
#pragma once

#include <string_view>

namespace db_odbc {

const char* SqlStateFor(int sqlite_rc, std::string_view message, bool while_preparing);

}  // namespace db_odbc
