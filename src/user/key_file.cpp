#include "user/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db_utils/host_services.h"
#include "frame/text_buffer.h"
#include "platform/atomic_write.h"
#include "platform/durable_folder.h"

namespace db_utils {
namespace {

// The cipher key: the 8 bytes of the stamp as they lie in memory (least
// significant first on this platform).
struct StampKey {
  explicit StampKey(STAMP64 stamp) { std::memcpy(bytes, &stamp, sizeof bytes); }
  unsigned char bytes[8];
};
static_assert(sizeof(STAMP64) == sizeof(StampKey::bytes));

// Wipes its bytes at scope end: the encoded or plain password must not
// linger on the stack.
struct WipedBuffer {
  unsigned char bytes[kKeyFileSize] = {};
  ~WipedBuffer() { explicit_bzero(bytes, sizeof bytes); }
};

// Reads up to size bytes; a shorter file leaves the rest as it was (zero).
void ReadUpTo(int fd, unsigned char* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Stamps tried before a write gives up when each names an existing file.
constexpr int kStampAttempts = 100;

}  // namespace

bool ComposeKeyFolder(char* buf, std::size_t size) {
  return ComposeKeyFolderOf(_host_path_Data(), buf, size);
}

bool ComposeKeyFolderOf(const char* dataDir, char* buf, std::size_t size) {
  return dataDir != nullptr && FormatText(buf, size, "%s/Key/", dataDir);
}

bool ComposeKeyFilePath(char* buf, std::size_t size, const char* keyFolder, STAMP64 stamp) {
  if (keyFolder == nullptr) return false;
  uint64_t bits = static_cast<uint64_t>(stamp);
  return FormatText(buf, size, "%s%08X%08X.dat", keyFolder, static_cast<unsigned>(bits >> 32),
                    static_cast<unsigned>(bits & 0xFFFFFFFFu));
}

bool WriteKeyFile(DB_USER_ITEM& item, const char* keyFolder) {
  // The new stamp is kept aside and becomes the record's only once its key
  // file is in place, so a failure leaves the record as it was. A key file
  // already named by the stamp belongs to another account (stamps are
  // distinct within a process, not between processes sharing the data
  // folder): it is never replaced, and the next stamp is tried instead.
  for (int attempt = 0; attempt < kStampAttempts; ++attempt) {
    STAMP64 stamp = 0;
    _host_time_Now(&stamp);
    StampKey key(stamp);
    WipedBuffer encoded;
    if (_host_cipher_Encrypt(item.usPassword, static_cast<int>(sizeof item.usPassword),
                             encoded.bytes, key.bytes) == 0) {
      return false;
    }
    char path[kPathSize];
    if (!ComposeKeyFilePath(path, sizeof path, keyFolder, stamp)) return false;
    if (platform::WriteFileNoReplace(path, encoded.bytes, sizeof encoded.bytes, 0600)) {
      item.usKey = stamp;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void RemoveKeyFile(const char* keyFolder, STAMP64 stamp) {
  char path[kPathSize];
  if (ComposeKeyFilePath(path, sizeof path, keyFolder, stamp) && ::unlink(path) == 0) {
    platform::SyncFolder(keyFolder);
  }
}

bool ReadKeyFile(DB_USER_ITEM& item, const char* keyFolder) {
  char path[kPathSize];
  if (!ComposeKeyFilePath(path, sizeof path, keyFolder, item.usKey)) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  WipedBuffer encoded;
  ReadUpTo(fd, encoded.bytes, sizeof encoded.bytes);
  ::close(fd);
  StampKey key(item.usKey);
  if (_host_cipher_Decrypt(item.usPassword, static_cast<int>(sizeof item.usPassword),
                           encoded.bytes, key.bytes) == 0) {
    // The cipher clears the field on failure; make sure of it.
    std::memset(item.usPassword, 0, sizeof item.usPassword);
    return false;
  }
  return true;
}

}  // namespace db_utils
