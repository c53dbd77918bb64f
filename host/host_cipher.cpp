// host_cipher: the password field <-> 256 encoded bytes.
//
// Authenticated encryption (XChaCha20-Poly1305, libsodium) under the secret
// master key (master_key.h). The 8-byte key argument (the account's stamp)
// and the format version are bound in as associated data, so an encoding
// decodes only for the account it was made for. Layout of the 256 bytes:
//   [0]                 version, 1
//   [1, 25)             nonce, random for every encoding
//   [25, 25+length+16)  ciphertext of the length plain bytes, then the tag
//   the rest            zero
// Decoding refuses any other version, a failed tag and non-zero padding.
#include "db_utils/host_services.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "master_key.h"

namespace {

constexpr size_t kEncodedBytes = 256;
constexpr unsigned char kVersion = 1;
constexpr size_t kBoundKeyBytes = 8;
constexpr size_t kNonceOffset = 1;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kCipherOffset = kNonceOffset + kNonceBytes;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kMaxPlainBytes = kEncodedBytes - kCipherOffset - kTagBytes;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == db_host::kMasterKeyBytes);
static_assert(kMaxPlainBytes >= 64, "the password field must fit");

bool SodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

bool ValidLength(int length) {
  return length > 0 && static_cast<size_t>(length) <= kMaxPlainBytes;
}

// Associated data: the 8 key bytes, then the version byte.
void BuildAssociatedData(const void* key8, unsigned char (&ad)[kBoundKeyBytes + 1]) {
  std::memcpy(ad, key8, kBoundKeyBytes);
  ad[kBoundKeyBytes] = kVersion;
}

// The master key for the length of one call, wiped at scope end.
struct ScopedMasterKey {
  unsigned char bytes[db_host::kMasterKeyBytes];
  ~ScopedMasterKey() { sodium_memzero(bytes, sizeof bytes); }
};

}  // namespace

extern "C" int _host_cipher_Encrypt(const void* plain, int length, void* encoded256,
                                    const void* key8) {
  if (encoded256 == nullptr) return 0;
  auto* out = static_cast<unsigned char*>(encoded256);
  std::memset(out, 0, kEncodedBytes);
  if (plain == nullptr || key8 == nullptr || !ValidLength(length) || !SodiumReady()) return 0;
  ScopedMasterKey master;
  if (!db_host::LoadMasterKey(db_host::IfMissing::kCreate, master.bytes)) return 0;

  unsigned char ad[kBoundKeyBytes + 1];
  BuildAssociatedData(key8, ad);
  out[0] = kVersion;
  randombytes_buf(out + kNonceOffset, kNonceBytes);
  unsigned long long cipher_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out + kCipherOffset, &cipher_len, static_cast<const unsigned char*>(plain),
          static_cast<unsigned long long>(length), ad, sizeof ad, nullptr,
          out + kNonceOffset, master.bytes) != 0) {
    sodium_memzero(out, kEncodedBytes);
    return 0;
  }
  return 1;
}

extern "C" int _host_cipher_Decrypt(void* plain, int length, const void* encoded256,
                                    const void* key8) {
  if (plain == nullptr || length <= 0) return 0;
  auto* field = static_cast<unsigned char*>(plain);
  auto fail = [&] {
    sodium_memzero(field, static_cast<size_t>(length));
    return 0;
  };
  if (encoded256 == nullptr || key8 == nullptr || !ValidLength(length) || !SodiumReady()) {
    return fail();
  }
  const auto* in = static_cast<const unsigned char*>(encoded256);
  size_t used = kCipherOffset + static_cast<size_t>(length) + kTagBytes;
  if (in[0] != kVersion || !sodium_is_zero(in + used, kEncodedBytes - used)) return fail();
  ScopedMasterKey master;
  if (!db_host::LoadMasterKey(db_host::IfMissing::kFail, master.bytes)) return fail();

  unsigned char ad[kBoundKeyBytes + 1];
  BuildAssociatedData(key8, ad);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          field, &plain_len, nullptr, in + kCipherOffset,
          static_cast<unsigned long long>(length) + kTagBytes, ad, sizeof ad,
          in + kNonceOffset, master.bytes) != 0 ||
      plain_len != static_cast<unsigned long long>(length)) {
    return fail();
  }
  return 1;
}
