// The changes a file received since its last fsync/fdatasync, held in
// memory over its backing file. The backing file keeps the content of the
// last sync, which is what a disk holds after the power goes; reads see the
// changes over it, as they would see a page cache.
//
// Changes are kept twice: as an ordered list (what a cut may apply a prefix
// of) and as materialised 4 KiB pages with the file's current size (what
// reads are served from, without replaying the list).
//
// Invariants: zeroFrom_ <= size_; bytes of a materialised page at or beyond
// size_ are zero; a byte that no materialised page holds reads from the
// backing file below zeroFrom_ and as zero from there on (a shrinking
// truncate has cut the backing content off there).
//
// Thread-safety: none. The file system holds the file's own lock around
// every call.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace powercut {

struct Change {
  enum class Kind { kWrite, kTruncate, kExtend };
  Kind kind;
  off_t offset;       // kWrite: where the bytes go; otherwise the new size
  std::string bytes;  // kWrite only
};

class UnsyncedFile {
 public:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kSector = 512;
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

  // backing: a descriptor open for reading and writing on the backing
  // file; owned from here on (the destructor closes it). ok() is false when
  // the backing file cannot be inspected.
  explicit UnsyncedFile(int backing);
  ~UnsyncedFile();
  UnsyncedFile(const UnsyncedFile&) = delete;
  UnsyncedFile& operator=(const UnsyncedFile&) = delete;

  bool ok() const { return ok_; }

  // Each records one change; 0 or -errno (a backing page that cannot be
  // read to be materialised).
  int Write(const char* data, std::size_t size, off_t offset);
  int Truncate(off_t size);
  // fallocate without FALLOC_FL_KEEP_SIZE: the size grows to at least size;
  // the new bytes are zero.
  int Extend(off_t size);

  // The file's current content: bytes read, or -errno.
  ssize_t Read(char* buf, std::size_t size, off_t offset) const;
  off_t size() const { return size_; }
  const std::vector<Change>& changes() const { return changes_; }

  // Writes changes [0, count) to the backing file in order. When
  // lastWriteBytes is not kWhole and change count-1 is a write, only its
  // first lastWriteBytes bytes go. The memory side is left as it was: this
  // is a cut's partial write, after which the object is discarded.
  int ApplyPrefix(std::size_t count, std::size_t lastWriteBytes);

  // A sync: writes every change to the backing file and starts over with
  // nothing pending. 0 or -errno.
  int ApplyAll();

 private:
  using Page = std::array<char, kPage>;

  // Fills dst with the backing bytes of [offset, offset+size), zeros at and
  // beyond zeroFrom_ or the backing file's end.
  int ReadBacking(char* dst, std::size_t size, off_t offset) const;
  // The page, read from the backing file on first touch; null on failure.
  Page* Materialise(off_t index, int* error);
  void ResetFromBacking();

  int fd_;
  bool ok_ = false;
  off_t size_ = 0;
  off_t zeroFrom_ = 0;
  std::map<off_t, std::unique_ptr<Page>> pages_;
  std::vector<Change> changes_;
};

}  // namespace powercut
