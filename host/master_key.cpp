#include "master_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "directories.h"
#include "make_directories.h"
#include "master_key_path.h"
#include "platform/folder_of.h"
#include "platform/sibling_temp_file.h"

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

enum class ReadResult { kOk, kMissing, kBad };

// A key file passes IsMasterKeyFile.
ReadResult ReadKeyFile(const std::string& path, unsigned char (&key)[kMasterKeyBytes]) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
  struct stat st{};
  if (fstat(fd.get(), &st) != 0 || !IsMasterKeyFile(st)) return ReadResult::kBad;
  return ReadExactly(fd.get(), key, sizeof key) ? ReadResult::kOk : ReadResult::kBad;
}

// Writes a fresh key beside path and places it unless a key is already
// there. Returns true when a complete key file is at path at the end (ours
// or a racing creator's); the caller then reads it back.
bool CreateKeyFile(const std::string& path) {
  if (!MakeDirectoryChain(db_utils::platform::FolderOf(path), 0700)) return false;
  db_utils::platform::SiblingTempFile temp(path.c_str(), 0600);
  if (!temp.ok()) return false;
  {
    unsigned char key[kMasterKeyBytes];
    KeyWiper wipe(key);
    randombytes_buf(key, sizeof key);
    if (!temp.SetMode(0600) || !temp.WriteAll(key, sizeof key) || !temp.SyncAndClose()) {
      return false;
    }
  }
  return temp.PlaceNoReplace(path.c_str()) || errno == EEXIST;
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
    std::string path = MasterKeyPath(DataDirectory());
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
