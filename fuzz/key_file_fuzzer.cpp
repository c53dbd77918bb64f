// The key-file reader's decoding: arbitrary 256 bytes (and an arbitrary
// 8-byte account stamp) through _host_cipher_Decrypt. Foreign bytes never
// decode, and a failed decode leaves the password field all zero. Inputs
// that are a real encoding of their own (made here from the fuzz data as
// password) must decode back to the same password.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_utils/host_services.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A master key of the fuzzer's own, in a fresh folder.
  char folder[] = "/tmp/db_utils_key_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  setenv("DB_UTILS_MASTER_KEY_FILE", (std::string(folder) + "/master.key").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char encoded[256] = {};
  unsigned char key[8] = {};
  std::memcpy(encoded, data, size < 256 ? size : 256);
  if (size > 256) std::memcpy(key, data + 256, size - 256 < 8 ? size - 256 : 8);

  char plain[64];
  std::memset(plain, 'X', sizeof plain);
  if (_host_cipher_Decrypt(plain, sizeof plain, encoded, key) == 1) {
    // Forging an authenticated encoding from fuzz data is not possible.
    std::abort();
  }
  for (char c : plain) {
    if (c != 0) std::abort();
  }

  // Round trip: the first 64 bytes as a password under the stamp.
  char password[64] = {};
  std::memcpy(password, data, size < 64 ? size : 64);
  unsigned char made[256];
  if (_host_cipher_Encrypt(password, sizeof password, made, key) != 1) std::abort();
  char back[64];
  if (_host_cipher_Decrypt(back, sizeof back, made, key) != 1) std::abort();
  if (std::memcmp(back, password, sizeof back) != 0) std::abort();
  // A flipped byte anywhere in the encoding is refused.
  made[size % 256] ^= 0x01;
  if (_host_cipher_Decrypt(back, sizeof back, made, key) == 1) std::abort();
  return 0;
}
