// Faults of the file system, injected into this test process: removing or
// renaming chosen files fails as an immutable attribute, a sticky folder or
// a network file system makes it fail, and syncing a chosen file fails (as a
// disk that reports an I/O error after the bytes were written) or ends the
// process at once (as a crash right after a commit reached the disk).
//
// The test executable defines unlink, rename, renameat2, fsync and fdatasync
// itself, so that every library of the process (the database engine and
// the ODBC driver included) calls these, the way an LD_PRELOAD shim works;
// each passes on to the system's own function unless a fault matches. A
// path matches when it ends in the text given.
//
// Thread-safety: faults are set and cleared by the test's thread while no
// other thread touches files; the functions themselves may be called from
// any thread.
#pragma once

#include <string>

namespace db_test {

// unlink, rename and renameat2 of a matching path fail with error.
void RefuseRemoval(const std::string& pathEnd, int error);

// Of the syncs of a matching file from now on, the first `skip` pass, and
// the `times` after them fail with error (after the bytes written so far
// have been synced for real).
void FailSyncs(const std::string& pathEnd, int skip, int times, int error);

// The process ends (_exit(code)) right after the `nth` successful sync of a
// matching file, counted from now.
void ExitAfterSync(const std::string& pathEnd, int nth, int code);

// Clears every fault.
void ClearFileFaults();

// Faults for the scope.
class FileFaults {
 public:
  FileFaults() = default;
  ~FileFaults() { ClearFileFaults(); }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;
};

}  // namespace db_test
