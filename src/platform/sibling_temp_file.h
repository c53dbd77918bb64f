// A uniquely named temporary file in the folder of a target path: the
// first half of every "write aside, then rename" in the library. Because it
// lives in the target's folder, moving it into place is one atomic rename or
// link on the same file system, and a reader of the target sees either the
// old file or the complete new one, never a half-written file.
//
// Invariant: the temporary file exists only while this object owns it; the
// destructor closes it and removes it unless PlaceNoReplace or PlaceReplace
// has moved it onto the target. errno survives the destructor.
//
// Thread-safety: one object per thread; distinct objects (even for the same
// target) never share a name, so any number may work side by side.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace db_utils::platform {

// Whether name (a file name, without its folder) is one that SiblingTempFile
// gives its temporary files: "." + the target's name (its first 96
// characters) + ".tmp-<pid>-<n>-<hex>", or such a name followed by one of
// the database engine's side-file suffixes (a database written aside, the
// first start's account database, keeps its side files beside it while it
// is open). Such a file is never data: it is what a write aside leaves
// behind when a crash or a power cut stops it before the rename. *target,
// when given, receives the target's name as the temporary name holds it.
bool IsSiblingTempName(std::string_view name, std::string_view* target = nullptr);

class SiblingTempFile {
 public:
  // Creates the file exclusively (O_EXCL) beside target with mode, less the
  // umask. ok() tells whether that worked; errno says why not.
  SiblingTempFile(const char* target, mode_t mode);
  ~SiblingTempFile();
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The temporary's own path while it exists (empty when creation failed),
  // for a writer that fills it by name, such as a database connection.
  const std::string& path() const { return path_; }
  // Whether a placement moved the file onto its target (even when the
  // folder's sync after the rename then failed).
  bool placed() const { return placed_; }

  // Sets the file's mode exactly, whatever the umask took away at creation
  // (a key file must be 0600 even under an unusual umask).
  bool SetMode(mode_t mode);

  // Appends size bytes, retrying short and interrupted writes.
  bool WriteAll(const void* bytes, std::size_t size);

  // Flushes the content to stable storage and closes the file. Must succeed
  // before the file is placed: a rename can reach the disk before the data.
  // The flush covers whatever was written to the file by any descriptor,
  // so a file filled by name is synced here too once its writer is done.
  bool SyncAndClose();

  // Moves the file onto target unless an entry exists there (errno EEXIST;
  // the existing entry is untouched), then syncs the folder so that the new
  // name survives a power cut. Atomic: two racing callers cannot both
  // succeed. When only the folder's sync fails, the file is in place but
  // the result is false (errno from the sync): the caller must not count
  // on it surviving a power cut.
  bool PlaceNoReplace(const char* target);

  // Moves the file onto target, replacing a file that is there; the folder
  // is synced as for PlaceNoReplace.
  bool PlaceReplace(const char* target);

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool placed_ = false;
};

}  // namespace db_utils::platform
