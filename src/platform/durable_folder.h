// Folder entries that survive a power cut. A new name (a file placed by a
// rename, a folder made by mkdir) is durable only once the folder holding it
// has been synced; until then a power cut may take it back, with everything
// beneath it, even when that content was synced.
//
// Thread-safety: free functions without state; safe from any thread.
#pragma once

#include <sys/types.h>

namespace db_utils::platform {

// Syncs folder, making the entries created, renamed or removed in it
// durable. True also on a file system that cannot sync a folder (EINVAL:
// nothing more can be done there); false with errno on a real failure.
bool SyncFolder(const char* folder);

// Creates the directory path (one level; its parent must exist) with mode,
// less the umask, and syncs its parent so that the new folder survives a
// power cut. False with errno when it fails, EEXIST included: an existing
// entry is not "created". When only the parent's sync fails, the folder
// exists but the result is false: it may not survive a power cut.
bool MakeDirectory(const char* path, mode_t mode = 0777);

}  // namespace db_utils::platform
