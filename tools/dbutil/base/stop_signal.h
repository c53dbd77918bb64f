// Ctrl-C and SIGTERM as a request to stop: a long command looks at the flag
// between its steps and ends cleanly (a partial result removed, a file
// closed) instead of dying half-way.
//
// Thread-safety: the handlers only set an atomic flag; StopRequested may be
// called from any thread.
#pragma once

namespace dbutil {

// Without SA_RESTART, so that a sleep or a read ends at the signal.
void InstallStopHandlers();
bool StopRequested();

}  // namespace dbutil
