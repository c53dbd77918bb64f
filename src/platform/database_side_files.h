// The files SQLite keeps beside a database "x" and applies to whatever file
// is named x when it is opened: "x-wal" (committed pages not yet copied into
// x), "x-shm" (the index of x-wal) and "x-journal" (the undo record of an
// interrupted write). Whatever deletes, moves or recreates a database takes
// these along. Header-only, so that the build-time template tool uses the
// same list.
//
// Thread-safety: constants only.
#pragma once

namespace db_utils::platform {

inline constexpr char kWalSuffix[] = "-wal";
inline constexpr char kShmSuffix[] = "-shm";
inline constexpr char kJournalSuffix[] = "-journal";
inline constexpr const char* kDatabaseSideSuffixes[] = {kWalSuffix, kShmSuffix, kJournalSuffix};

}  // namespace db_utils::platform
