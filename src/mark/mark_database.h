// The bookmark database's name in the data directory. Header-only so that
// the operator tool names the same file as the library.
//
// Thread-safety: constants only.
#pragma once

namespace db_utils {

inline constexpr char kMarkDatabaseName[] = "mark.mdb";

}  // namespace db_utils
