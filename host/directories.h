// Where the data and the default templates live.
//
// Thread-safety: the functions read the environment and keep no state but
// the home from the password database and the installed template folder,
// each worked out once under a static guard; they
// may be called from any thread while no thread changes the environment.
#pragma once

#include <string>

namespace db_host {

// The data directory: DB_UTILS_DATA_DIR when set and not empty, otherwise
// $XDG_DATA_HOME/db_utils (XDG_DATA_HOME absolute), otherwise
// $HOME/.local/share/db_utils, otherwise <home of the user in the password
// database>/.local/share/db_utils, and as a last resort ./db_utils.
// Never ends in '/' unless it is "/" itself.
std::string DataDirectory();

// The default directory holding the empty templates: DB_UTILS_DEFAULT_DIR
// when set and not empty, otherwise share/db_utils/default of the install
// that holds this library, found from the library's own folder (so it
// follows the prefix the install was made at).
std::string DefaultDirectory();

// dir without its trailing slashes; "/" (or "//...") stays "/".
std::string WithoutTrailingSlashes(std::string dir);

}  // namespace db_host
