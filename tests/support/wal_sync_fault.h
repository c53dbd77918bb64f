// Fault injection: a sync of SQLite's write-ahead log that fails with EIO.
//
// SQLite commits in WAL mode by appending the transaction's frames, the last
// one marked as the commit, to "<database>-wal", and then syncing that file.
// When the sync fails, the commit is reported as failed, but the frames stay
// in the file: the next connection that rebuilds the log's index applies
// them. This library makes exactly that happen: fsync and fdatasync of a
// chosen file fail with EIO, without syncing, after the frames were written.
//
// The library defines fsync and fdatasync for the whole process. A test
// links it (a shared library the executable is linked against is searched
// before libc, also for the libraries loaded later, such as SQLite under the
// ODBC driver); any other program gets it with LD_PRELOAD, armed by
// DB_UTILS_FAIL_WAL_SYNC="<path suffix>:<count>" (for example
// "user.mdb-wal:1"). Unarmed, each call goes straight to libc's.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The next count syncs of files whose path ends in suffix fail with EIO.
// count 0 disarms; a new call replaces the earlier arming.
void wal_sync_fault_FailNext(const char* suffix, int count);

// The same after skip syncs of such files have gone through: the first sync
// of a new log is that of its header, written before any frame, so a commit
// into a day file's new log is its second sync.
void wal_sync_fault_FailAfter(const char* suffix, int skip, int count);

// The process ends at once, _exit(code), right after the nth sync of files
// whose path ends in suffix has gone through: a crash just after a commit
// reached the disk. nth 0 disarms.
void wal_sync_fault_ExitAfter(const char* suffix, int nth, int code);

// How many syncs this library has failed since the process began.
int wal_sync_fault_Failed(void);

#ifdef __cplusplus
}
#endif
