// The new names that a cut takes back in the stricter name mode: a name
// made by create, mkdir, mknod, link, symlink or rename survives a cut only
// once the folder that holds it has been synced (fsync on the folder).
// Removals (unlink, rmdir) and mode changes are never taken back.
//
// Every name operation has already been done on the backing folder when it
// is recorded here; a cut undoes the names not yet durable, newest first: a
// created entry is removed (a folder with all it holds), a renamed entry goes
// back to its old name, and the entry a rename replaced comes back from the
// stash, a folder beside the backing folder on the same file system.
//
// An entry is identified by its device and inode as well as its path, so an
// undo never removes or moves a different file that took the name later.
//
// Thread-safety: none; the file system serialises every call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace powercut {

class NameJournal {
 public:
  // stash: an existing, empty folder on the backing folder's file system.
  explicit NameJournal(std::string stash);

  // Before a rename that may replace the entry at to: keeps a hard link to
  // that entry (a file, not a folder) in the stash. The stash path, or ""
  // when there is nothing to keep.
  std::string KeepReplaced(const std::string& to);
  // The stash entry of a rename that failed after all.
  static void DropKept(const std::string& kept);

  void Created(const std::string& path);
  void Renamed(const std::string& from, const std::string& to, const std::string& kept);
  // Every recorded name in folder is durable from here on.
  void FolderSynced(const std::string& folder);

  // Takes back every name not yet durable, newest first. The count of names
  // taken back.
  std::size_t Undo();
  std::size_t pending() const { return entries_.size(); }

 private:
  struct Entry {
    bool rename;
    std::string from;  // rename only
    std::string to;    // the new name
    std::string kept;  // rename only: the replaced entry in the stash, or ""
    dev_t dev;
    ino_t ino;
  };

  bool StillNames(const Entry& e) const;
  void UndoOne(const Entry& e);

  std::string stash_;
  std::size_t kept_ = 0;
  std::vector<Entry> entries_;
};

// The folder part of an absolute path ("/a/b" -> "/a", "/a" -> "/").
std::string FolderOf(const std::string& path);

}  // namespace powercut
