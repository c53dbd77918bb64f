// Whether the driver manager can reach the ODBC driver that the library
// connects through (the driver named in the library's connection string,
// frame/connection_slot.h). Asked before a command starts the library, so
// that a host without the driver's registration is told so at once instead
// of through a store that waited and failed.
//
// Thread-safety: main thread only.
#pragma once

#include <optional>
#include <string>

namespace dbutil {

// One sentence with the driver manager's SQLSTATE and message when the
// driver is not registered or cannot be loaded; nothing when it answers.
// Connects to a path that cannot exist, so nothing is opened or created.
std::optional<std::string> DriverProblem();

}  // namespace dbutil
