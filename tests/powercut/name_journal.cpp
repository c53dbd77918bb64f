/*
 * Records each new name with the device and inode it had at that moment, and reverses the records
 * that no folder sync has settled. A caller first links the entry a rename would replace into the
 * stash, then reports the finished rename with that stash path. A folder sync drops records and
 * their stash links; Undo plays the remaining ones backwards and empties the list.
 */
#include "name_journal.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace powercut {
namespace {

bool Lstat(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

void RemoveEntry(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

NameJournal::NameJournal(std::string stash) : stash_(std::move(stash)) {}

std::string NameJournal::KeepReplaced(const std::string& to) {
  struct stat st{};
  if (!Lstat(to, &st) || S_ISDIR(st.st_mode)) return {};
  // The counter only grows, so this journal never picks the same stash name twice.
  std::string kept = stash_ + "/" + std::to_string(++kept_);
  if (::link(to.c_str(), kept.c_str()) != 0) return {};
  return kept;
}

void NameJournal::DropKept(const std::string& kept) {
  if (!kept.empty()) ::unlink(kept.c_str());
}

void NameJournal::Created(const std::string& path) {
  struct stat st{};
  if (!Lstat(path, &st)) return;
  entries_.push_back({false, {}, path, {}, st.st_dev, st.st_ino});
}

void NameJournal::Renamed(const std::string& from, const std::string& to, const std::string& kept) {
  struct stat st{};
  if (!Lstat(to, &st)) {
    DropKept(kept);
    return;
  }
  entries_.push_back({true, from, to, kept, st.st_dev, st.st_ino});
}

void NameJournal::FolderSynced(const std::string& folder) {
  // Only the folder of the new name counts; for a rename, syncing the old name's folder settles
  // nothing.
  auto durable = [&folder](const Entry& e) {
    if (FolderOf(e.to) != folder) return false;
    DropKept(e.kept);  // the replaced entry is gone for good
    return true;
  };
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), durable), entries_.end());
}

bool NameJournal::StillNames(const Entry& e) const {
  struct stat st{};
  return Lstat(e.to, &st) && st.st_dev == e.dev && st.st_ino == e.ino;
}

void NameJournal::UndoOne(const Entry& e) {
  const bool ours = StillNames(e);
  if (!e.rename) {
    if (ours) RemoveEntry(e.to);
    return;
  }
  if (ours &&
      ::renameat2(AT_FDCWD, e.to.c_str(), AT_FDCWD, e.from.c_str(), RENAME_NOREPLACE) != 0) {
    // The old name cannot be had back (its folder went, or a new entry
    // holds it): the moved entry is lost, as an unreferenced inode would be.
    RemoveEntry(e.to);
  }
  if (!e.kept.empty()) {
    struct stat st{};
    if (!Lstat(e.to, &st)) {
      ::renameat2(AT_FDCWD, e.kept.c_str(), AT_FDCWD, e.to.c_str(), RENAME_NOREPLACE);
    }
    // After a successful move back there is nothing left to unlink; otherwise this clears the
    // stash link.
    DropKept(e.kept);
  }
}

std::size_t NameJournal::Undo() {
  std::size_t undone = entries_.size();
  // Take x.tmp created, then renamed to x. Backwards, x becomes x.tmp again and is then removed.
  // Forwards, the create would find no x.tmp, and the rename would then bring it back to stay.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) UndoOne(*it);
  entries_.clear();
  return undone;
}

}  // namespace powercut
