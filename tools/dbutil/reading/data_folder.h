// The data folder that a reading command looks into, and the paths of its
// files as the library composes them.
//
// Thread-safety: reads the file system and the environment; main thread.
#pragma once

#include <string>

namespace dbutil {

// Throws ToolError (exit 1) when the data directory does not exist or has
// no Log folder, so that a mistyped --data-dir is named instead of being
// read as a host without records. Reading commands call it first.
void RequireDataFolder();

// user.mdb and mark.mdb of the data directory, and the key folder (ending
// in '/'). Each throws ToolError when the path does not fit the library's
// path buffer.
std::string UserDatabasePath();
std::string MarkDatabasePath();
std::string KeyFolder();
// The same in any data folder (one being checked, a copy), and its Log
// folder and the day files' template in it (which the library prefers to
// the default directory's).
std::string UserDatabasePathIn(const std::string& dataDir);
std::string MarkDatabasePathIn(const std::string& dataDir);
std::string KeyFolderOf(const std::string& dataDir);
std::string LogFolderOf(const std::string& dataDir);
std::string LogTemplatePathOf(const std::string& dataDir);
// The folder in its Log folder where the migration keeps an old-format file
// that it could not migrate fully (no trailing '/').
std::string UnmigratedFolderOf(const std::string& dataDir);
// Throws ToolError when a store's database is not there: a host that has
// never started on the folder.
void RequireStoreFile(const std::string& path);
// Where the host cipher looks for the master key.
std::string MasterKeyFile();

}  // namespace dbutil
