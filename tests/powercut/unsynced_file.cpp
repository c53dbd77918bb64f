/*
 * Holds the pending changes of one file in memory and replays them on its backing descriptor.
 * Write, Truncate and Extend each update two views together: the ordered list in changes_, and the
 * current content given by pages_, size_ and zeroFrom_. Read is served from the second view,
 * ApplyPrefix replays the first. ApplyAll replays the whole list and then rebuilds both views from
 * the backing file, so recording a change by itself never writes to that file.
 */
#include "unsynced_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "full_io.h"

namespace powercut {

UnsyncedFile::UnsyncedFile(int backing) : fd_(backing) { ResetFromBacking(); }

UnsyncedFile::~UnsyncedFile() {
  if (fd_ >= 0) ::close(fd_);
}

void UnsyncedFile::ResetFromBacking() {
  pages_.clear();
  changes_.clear();
  struct stat st{};
  ok_ = fd_ >= 0 && ::fstat(fd_, &st) == 0;
  size_ = ok_ ? st.st_size : 0;
  // With no truncate pending, the whole backing content is visible, so the limit starts at the
  // file's size.
  zeroFrom_ = size_;
}

int UnsyncedFile::ReadBacking(char* dst, std::size_t size, off_t offset) const {
  // A backing file that ends early leaves the rest zero.
  std::memset(dst, 0, size);
  // With zeroFrom_ at 10000, a read of 4096 bytes at 8192 fetches 1808 bytes and leaves the other
  // 2288 zero.
  off_t end = std::min<off_t>(offset + static_cast<off_t>(size), zeroFrom_);
  if (end <= offset) return 0;
  long n = PreadAll(fd_, dst, static_cast<std::size_t>(end - offset), offset);
  return n < 0 ? static_cast<int>(n) : 0;
}

UnsyncedFile::Page* UnsyncedFile::Materialise(off_t index, int* error) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return it->second.get();
  auto page = std::make_unique<Page>();
  const off_t start = index * static_cast<off_t>(kPage);
  // Bytes past the size are zero already: zeroFrom_ <= size_.
  *error = ReadBacking(page->data(), kPage, start);
  if (*error != 0) return nullptr;
  Page* raw = page.get();
  pages_.emplace(index, std::move(page));
  return raw;
}

int UnsyncedFile::Write(const char* data, std::size_t size, off_t offset) {
  if (offset < 0) return -EINVAL;
  std::size_t done = 0;
  while (done < size) {
    const off_t at = offset + static_cast<off_t>(done);
    const off_t index = at / static_cast<off_t>(kPage);
    const std::size_t inPage = static_cast<std::size_t>(at % static_cast<off_t>(kPage));
    // A write of 5000 bytes at 4000 is split into 96 bytes for page 0, 4096 for page 1 and 808 for
    // page 2.
    const std::size_t take = std::min(kPage - inPage, size - done);
    int error = 0;
    Page* page = Materialise(index, &error);
    if (page == nullptr) return error;
    std::memcpy(page->data() + inPage, data + done, take);
    done += take;
  }
  size_ = std::max<off_t>(size_, offset + static_cast<off_t>(size));
  changes_.push_back({Change::Kind::kWrite, offset, std::string(data, size)});
  return 0;
}

int UnsyncedFile::Truncate(off_t size) {
  if (size < 0) return -EINVAL;
  if (size < size_) {
    // Rounds up to the first page that lies wholly past the new size. For size 5000 that is page
    // 2; page 1 stays and its bytes from 904 on are cleared below. Without the clearing, a later
    // growth would bring the old bytes back.
    const off_t firstGone = (size + static_cast<off_t>(kPage) - 1) / static_cast<off_t>(kPage);
    pages_.erase(pages_.lower_bound(firstGone), pages_.end());
    const std::size_t tail = static_cast<std::size_t>(size % static_cast<off_t>(kPage));
    if (tail != 0) {
      auto it = pages_.find(size / static_cast<off_t>(kPage));
      if (it != pages_.end()) std::memset(it->second->data() + tail, 0, kPage - tail);
    }
    // Growing leaves this limit alone, so backing bytes once cut off stay hidden until the next
    // reset.
    zeroFrom_ = std::min(zeroFrom_, size);
  }
  size_ = size;
  changes_.push_back({Change::Kind::kTruncate, size, {}});
  return 0;
}

int UnsyncedFile::Extend(off_t size) {
  if (size < 0) return -EINVAL;
  if (size <= size_) return 0;  // nothing changes that a cut could lose
  size_ = size;
  changes_.push_back({Change::Kind::kExtend, size, {}});
  return 0;
}

ssize_t UnsyncedFile::Read(char* buf, std::size_t size, off_t offset) const {
  if (offset < 0) return -EINVAL;
  if (offset >= size_) return 0;
  const off_t end = std::min<off_t>(size_, offset + static_cast<off_t>(size));
  off_t at = offset;
  while (at < end) {
    const off_t index = at / static_cast<off_t>(kPage);
    // Finds either the page itself or the next materialised one, which bounds the run read from
    // the backing file.
    auto it = pages_.lower_bound(index);
    char* dst = buf + (at - offset);
    if (it != pages_.end() && it->first == index) {
      const std::size_t inPage = static_cast<std::size_t>(at % static_cast<off_t>(kPage));
      const std::size_t take =
          static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(kPage - inPage)));
      std::memcpy(dst, it->second->data() + inPage, take);
      at += static_cast<off_t>(take);
      continue;
    }
    // A run of pages that only the backing file holds, up to the next
    // materialised page.
    off_t runEnd = end;
    if (it != pages_.end()) runEnd = std::min(end, it->first * static_cast<off_t>(kPage));
    int error = ReadBacking(dst, static_cast<std::size_t>(runEnd - at), at);
    if (error != 0) return error;
    at = runEnd;
  }
  return end - offset;
}

int UnsyncedFile::ApplyPrefix(std::size_t count, std::size_t lastWriteBytes) {
  count = std::min(count, changes_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Change& c = changes_[i];
    switch (c.kind) {
      case Change::Kind::kWrite: {
        std::size_t n = c.bytes.size();
        // Only the last change of the prefix can be cut short; the writes before it go out whole.
        if (i + 1 == count && lastWriteBytes != kWhole) n = std::min(n, lastWriteBytes);
        if (int error = PwriteAll(fd_, c.bytes.data(), n, c.offset); error != 0) return error;
        break;
      }
      case Change::Kind::kTruncate:
        if (::ftruncate(fd_, c.offset) != 0) return -errno;
        break;
      case Change::Kind::kExtend: {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return -errno;
        // ftruncate would also shrink a longer file, which an extension must not do, hence the
        // size check first.
        if (st.st_size < c.offset && ::ftruncate(fd_, c.offset) != 0) return -errno;
        break;
      }
    }
  }
  return 0;
}

int UnsyncedFile::ApplyAll() {
  int error = ApplyPrefix(changes_.size(), kWhole);
  // On failure the pending changes stay in memory, although some may already have reached the
  // backing file.
  if (error != 0) return error;
  ResetFromBacking();
  return ok_ ? 0 : -EIO;
}

}  // namespace powercut
