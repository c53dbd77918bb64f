// A master key is made only by the first encoding in a folder without
// accounts. Where accounts exist but the master key is not found (a
// mistyped DB_UTILS_MASTER_KEY_FILE, a key left out of a restore), a new
// key would be made silently at that path, every account made under the
// old one would read as damaged, and an account added now would be the only
// one that logs in. Commands that need the accounts' master key (adding an
// account, a new password, a login, and `log write`, which starts the whole
// library on the folder) therefore refuse before they start the library,
// and so does any start that would provision the default administrator
// into a folder whose Key folder holds key files.
//
// Thread-safety: main thread only, before the library is started.
#pragma once

namespace dbutil {

// Throws ToolError (exit 1, nothing changed) when the master key is missing
// while the data folder holds accounts (rows of user.mdb, or key files in
// its Key folder); the sentence says where the key was looked for.
void RequireMasterKeyOfAccounts();

}  // namespace dbutil
