// The folder that libhost_services.so was loaded from, so that files
// installed beside it (the templates) are found wherever the whole install
// was put: at any prefix, after DESTDIR staging, or in the build tree, which
// is laid out like an install.
//
// Thread-safety: worked out once, on first use, under the static guard;
// read-only afterwards, from any thread.
#pragma once

#include <string>

namespace db_host {

// The library's folder with symbolic links resolved (a link to the library
// from elsewhere still leads to its own install), or empty when the loader
// cannot say.
const std::string& LibraryFolder();

// relative joined to the library's folder and normalised ("lib/../share"
// becomes "share"); an absolute path is returned as it stands, and so is a
// relative one when the folder is unknown.
std::string BesideLibrary(const std::string& relative);

}  // namespace db_host
