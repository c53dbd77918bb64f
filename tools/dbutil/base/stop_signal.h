// Ctrl-C and SIGTERM as a request to stop: a long command looks at the flag
// between its steps and ends cleanly (a partial result removed, a file
// closed) instead of dying half-way.
//
// Two ways to wait for it:
// - InstallStopHandlers: without SA_RESTART, so that a sleep or a read ends
//   at the signal (EINTR), for a command that does not write while it waits.
// - InstallStreamStopHandlers: for a command that streams rows while it
//   waits (log follow, ship). Interrupted system calls restart (SA_RESTART),
//   so that a line being written when the signal comes goes out whole; the
//   wait learns of the signal from StopWakeFd, which poll() watches beside
//   what it waits for. SIGPIPE is ignored: a reader that went away shows as
//   EPIPE of the next write, which such a command takes as a stop.
//
// Thread-safety: the handlers only set an atomic flag and write one byte to
// a pipe; StopRequested and StopWakeFd may be called from any thread.
#pragma once

namespace dbutil {

void InstallStopHandlers();
void InstallStreamStopHandlers();
bool StopRequested();
// Readable from the first stop signal on; -1 before InstallStreamStopHandlers.
int StopWakeFd();

}  // namespace dbutil
