// Reading a database of a data folder without leaving side files there.
//
// A read-only SQLite connection to a database in WAL mode creates the
// "-wal" and "-shm" files when they are missing and, being read-only,
// cannot remove them when it closes. A SideFileTidy notes whether they were
// there when it was made; at its end, if a read in between created them, one
// brief connection that only reads lets SQLite remove them as it always
// does: as the last connection to close, under its own locks. While another
// process (a running host) has the file open, SQLite leaves them to that
// process, which removes them at its own close. No row is changed.
//
// Declare it before the read-only connection, so that it ends after it.
//
// Thread-safety: one object per thread and path.
#pragma once

#include <string>

namespace dbutil {

class SideFileTidy {
 public:
  explicit SideFileTidy(std::string databasePath);
  ~SideFileTidy();
  SideFileTidy(const SideFileTidy&) = delete;
  SideFileTidy& operator=(const SideFileTidy&) = delete;

 private:
  bool AnySideFile() const;

  std::string path_;
  bool hadSideFiles_;
};

}  // namespace dbutil
