#include "master_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "directories.h"
#include "make_directories.h"

namespace db_host {
namespace {

// Closes a descriptor at scope end.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Wipes a key buffer at scope end.
class KeyWiper {
 public:
  explicit KeyWiper(unsigned char (&key)[kMasterKeyBytes]) : key_(key) {}
  ~KeyWiper() { sodium_memzero(key_, sizeof key_); }
  KeyWiper(const KeyWiper&) = delete;
  KeyWiper& operator=(const KeyWiper&) = delete;

 private:
  unsigned char (&key_)[kMasterKeyBytes];
};

std::string MasterKeyPath() {
  const char* path = std::getenv("DB_UTILS_MASTER_KEY_FILE");
  if (path != nullptr && path[0] != '\0') return path;
  return DataDirectory() + "/master.key";
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ReadExactly(int fd, unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = read(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

enum class ReadResult { kOk, kMissing, kBad };

// A key file is a regular file of exactly kMasterKeyBytes bytes.
ReadResult ReadKeyFile(const std::string& path, unsigned char (&key)[kMasterKeyBytes]) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
  struct stat st{};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(kMasterKeyBytes)) {
    return ReadResult::kBad;
  }
  return ReadExactly(fd.get(), key, sizeof key) ? ReadResult::kOk : ReadResult::kBad;
}

void SyncFolder(const std::string& folder) {
  FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// Writes a fresh key beside path and links it into place unless a key is
// already there. Returns true when a complete key file is at path at the
// end (ours or a racing creator's); the caller then reads it back.
bool CreateKeyFile(const std::string& path) {
  std::string folder = FolderOf(path);
  if (!MakeDirectoryChain(folder, 0700)) return false;

  std::string temp = path + ".tmp.XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  int raw_fd = mkostemp(temp.data(), O_CLOEXEC);
  if (raw_fd < 0) return false;
  bool written;
  {
    FileDescriptor fd(raw_fd);
    unsigned char key[kMasterKeyBytes];
    KeyWiper wipe(key);
    randombytes_buf(key, sizeof key);
    written = fchmod(fd.get(), 0600) == 0 && WriteExactly(fd.get(), key, sizeof key) &&
              fsync(fd.get()) == 0;
  }
  bool in_place = false;
  if (written) {
    if (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST) {
      in_place = true;
    } else if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ||
               errno == EEXIST) {
      // File systems without hard links: the same no-replace move.
      in_place = true;
    }
  }
  unlink(temp.c_str());  // harmless when renamed away
  if (in_place) SyncFolder(folder);
  return in_place;
}

// The key of one path, held in memory. Invariant: valid exactly when key
// holds the content of the file named by path. Guarded by mutex.
struct KeyCache {
  KeyCache() { sodium_mlock(key, sizeof key); }  // best effort; may be refused
  std::mutex mutex;
  std::string path;
  bool valid = false;
  unsigned char key[kMasterKeyBytes] = {};
};

KeyCache& TheKeyCache() {
  // Never destroyed: other threads may still encrypt while the process exits.
  static KeyCache* cache = new KeyCache;
  return *cache;
}

}  // namespace

bool LoadMasterKey(IfMissing if_missing, unsigned char (&key)[kMasterKeyBytes]) noexcept {
  try {
    std::string path = MasterKeyPath();
    KeyCache& cache = TheKeyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.valid || cache.path != path) {
      cache.valid = false;
      ReadResult read = ReadKeyFile(path, cache.key);
      if (read == ReadResult::kMissing && if_missing == IfMissing::kCreate &&
          CreateKeyFile(path)) {
        read = ReadKeyFile(path, cache.key);
      }
      if (read != ReadResult::kOk) {
        sodium_memzero(cache.key, sizeof cache.key);
        return false;
      }
      cache.path = path;
      cache.valid = true;
    }
    std::copy(std::begin(cache.key), std::end(cache.key), std::begin(key));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace db_host
