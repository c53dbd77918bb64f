// The password cipher: round trip, authentication, the master key file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "db_utils/host_services.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Field = std::array<unsigned char, 64>;
using Encoded = std::array<unsigned char, 256>;
using Key8 = std::array<unsigned char, 8>;

// The sum is 105 for a 64-byte field, so the other 151 bytes of the 256-byte encoding are padding
// and expected to be zero.
constexpr size_t kUsed = 1 + 24 + 64 + 16;  // version, nonce, ciphertext, tag

// A password field as an account holds it: text, terminator, then whatever
// the rest of the field contained.
Field SampleField() {
  Field f{};
  const char text[] = "s3cr3t-pass";
  // sizeof counts the terminator, so 12 bytes are copied and the filler starts at index 12 with 12
  // * 7 + 1 = 85. A round trip that stopped at the terminator would lose that filler and fail the
  // comparison.
  std::memcpy(f.data(), text, sizeof text);
  for (size_t i = sizeof text; i < f.size(); ++i) f[i] = static_cast<unsigned char>(i * 7 + 1);
  return f;
}

// The account key is the raw eight bytes of a stamp in the machine's byte order. It is the same on
// every call, so encoding and decoding can each ask for it anew.
Key8 SampleKey() {
  int64_t stamp = 1797968701123456;
  Key8 k{};
  std::memcpy(k.data(), &stamp, sizeof stamp);
  return k;
}

// A file that cannot be opened reads as an empty string, so callers that need the file must
// compare the content or its size.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any earlier content. The stream closes on return, so the bytes are in the file before
// the library opens it.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  // Drops the file type bits, so that a folder and a regular file can both be compared with plain
  // permission values such as 0700.
  return st.st_mode & 07777;
}

bool AllZero(const unsigned char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// Each test gets its own master key location.
class CipherTest : public ::testing::Test {
 protected:
  CipherTest()
      : key_file_(dir_.path() / "secrets" / "master.key"),
        env_("DB_UTILS_MASTER_KEY_FILE", key_file_.string()) {}

  Encoded Encode(const Field& plain, const Key8& key) {
    Encoded out{};
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the test goes on with whatever the buffer holds.
    EXPECT_EQ(_host_cipher_Encrypt(plain.data(), 64, out.data(), key.data()), 1);
    return out;
  }

  // Decodes into a field prefilled with garbage, to see that failure clears it.
  int Decode(const Encoded& in, const Key8& key, Field& plain) {
    plain.fill(0xAA);
    return _host_cipher_Decrypt(plain.data(), 64, in.data(), key.data());
  }

  // The order of these three matters: members are built as declared, key_file_ is made from dir_
  // and env_ from key_file_. Destruction runs the other way, so env_ goes before the folder.
  db_test::TempDir dir_;
  fs::path key_file_;
  db_test::ScopedEnv env_;
};

TEST_F(CipherTest, RoundTripRestoresAllSixtyFourBytes) {
  Field plain = SampleField();
  Encoded encoded = Encode(plain, SampleKey());
  EXPECT_EQ(encoded[0], 1);
  EXPECT_TRUE(AllZero(encoded.data() + kUsed, encoded.size() - kUsed));
  std::string bytes(encoded.begin(), encoded.end());
  EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);  // no clear text inside
  Field back{};
  ASSERT_EQ(Decode(encoded, SampleKey(), back), 1);
  EXPECT_EQ(back, plain);
}

TEST_F(CipherTest, SameInputEncodesDifferentlyEachTimeAndBothDecode) {
  Field plain = SampleField();
  Encoded first = Encode(plain, SampleKey());
  Encoded second = Encode(plain, SampleKey());
  // Equal text and key must still give different bytes, since the nonce stored in the encoding is
  // new for each call. Decoding both shows that the stored nonce is the one that was used.
  EXPECT_NE(first, second);
  Field back{};
  ASSERT_EQ(Decode(first, SampleKey(), back), 1);
  EXPECT_EQ(back, plain);
  ASSERT_EQ(Decode(second, SampleKey(), back), 1);
  EXPECT_EQ(back, plain);
}

TEST_F(CipherTest, AnyFlippedByteFailsAndClearsTheField) {
  Encoded good = Encode(SampleField(), SampleKey());
  Field back{};
  // Runs over all 256 bytes. Index 0 turns version 1 into 0, and from index 105 on the flip hits
  // the padding, which the tag does not cover and the decoder has to check by itself.
  for (size_t i = 0; i < good.size(); ++i) {
    Encoded bad = good;
    bad[i] ^= 0x01;
    ASSERT_EQ(Decode(bad, SampleKey(), back), 0) << "byte " << i;
    ASSERT_TRUE(AllZero(back.data(), back.size())) << "byte " << i;
  }
}

TEST_F(CipherTest, AnotherAccountsKeyFailsAndClearsTheField) {
  Encoded encoded = Encode(SampleField(), SampleKey());
  Field back{};
  for (size_t i = 0; i < 8; ++i) {
    Key8 other = SampleKey();
    // Changes one byte of the account key per round, so a cipher that bound in just part of the
    // eight bytes would be noticed.
    other[i] ^= 0x80;
    ASSERT_EQ(Decode(encoded, other, back), 0) << i;
    ASSERT_TRUE(AllZero(back.data(), back.size()));
  }
}

TEST_F(CipherTest, ForeignBytesFailAndClearTheField) {
  Encode(SampleField(), SampleKey());  // the master key exists
  Encoded zero{};
  Encoded random{};
  randombytes_buf(random.data(), random.size());
  // This one has a valid version and zero padding, so its outer form is right and the tag has to
  // reject it. The plain random block may already fail on its first byte.
  Encoded random_v1 = random;
  random_v1[0] = 1;
  std::fill(random_v1.begin() + kUsed, random_v1.end(), 0);
  Field back{};
  for (const Encoded* foreign : {&zero, &random, &random_v1}) {
    EXPECT_EQ(Decode(*foreign, SampleKey(), back), 0);
    EXPECT_TRUE(AllZero(back.data(), back.size()));
  }
}

TEST_F(CipherTest, FirstUseCreatesAPrivateKeyFileInAPrivateFolder) {
  // The folder must be absent at the start; otherwise the modes checked below would not be those
  // the library sets.
  ASSERT_FALSE(fs::exists(key_file_.parent_path()));
  Encode(SampleField(), SampleKey());
  EXPECT_EQ(ModeOf(key_file_.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(key_file_), 0600u);
  std::string key = ReadFile(key_file_);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, std::string(32, '\0'));
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file_.parent_path()), {}), 1);
  // A second use must read the stored key. Writing a new one would make everything encrypted
  // before undecodable.
  Encode(SampleField(), SampleKey());
  EXPECT_EQ(ReadFile(key_file_), key);
}

TEST_F(CipherTest, DefaultKeyFileLivesInTheDataDirectory) {
  // The fixture has set this variable, and it has to go before the default location can apply.
  unsetenv("DB_UTILS_MASTER_KEY_FILE");
  fs::path data = dir_.path() / "data";
  db_test::ScopedEnv data_env("DB_UTILS_DATA_DIR", data.string() + "/");
  Field plain = SampleField();
  Encoded encoded = Encode(plain, SampleKey());
  EXPECT_EQ(ModeOf(data / "master.key"), 0600u);
  EXPECT_EQ(ModeOf(data), 0700u);
  Field back{};
  ASSERT_EQ(Decode(encoded, SampleKey(), back), 1);
  EXPECT_EQ(back, plain);
}

// An existing key is used as it is, and the documented layout can be read
// with the key alone.
TEST_F(CipherTest, ExistingKeyIsUsedAndNeverReplaced) {
  fs::create_directories(key_file_.parent_path());
  unsigned char key[32];
  randombytes_buf(key, sizeof key);
  std::string key_bytes(reinterpret_cast<char*>(key), sizeof key);
  WriteFile(key_file_, key_bytes);

  Field plain = SampleField();
  Key8 key8 = SampleKey();
  Encoded encoded = Encode(plain, key8);
  EXPECT_EQ(ReadFile(key_file_), key_bytes);

  unsigned char ad[9];
  std::memcpy(ad, key8.data(), 8);
  ad[8] = 1;  // the version is bound in beside the account key
  Field back{};
  unsigned long long len = 0;
  // Opens the encoding without the library's decoder: the nonce starts at offset 1, the ciphertext
  // at 1 + 24 = 25, and its 64 bytes are followed by the 16-byte tag. A change to this layout or
  // to the bound data makes stored passwords unreadable.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(back.data(), &len, nullptr,
                                                       encoded.data() + 25, 64 + 16, ad,
                                                       sizeof ad, encoded.data() + 1, key),
            0);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(back, plain);
}

TEST_F(CipherTest, KeyFileOfTheWrongSizeIsRefusedNotReplaced) {
  fs::create_directories(key_file_.parent_path());
  // A key has 32 bytes; the sizes 0, 16 and 33 cover an empty file, a short one and one byte too
  // many.
  for (const std::string& content : {std::string(), std::string(16, 'k'), std::string(33, 'k')}) {
    WriteFile(key_file_, content);
    Encoded out;
    out.fill(0x55);
    // The temporary field and key live until the end of the full expression, so their data
    // pointers stay valid during the call. The 0x55 fill proves that a refused call clears the
    // output.
    EXPECT_EQ(_host_cipher_Encrypt(SampleField().data(), 64, out.data(), SampleKey().data()), 0);
    EXPECT_TRUE(AllZero(out.data(), out.size()));
    EXPECT_EQ(ReadFile(key_file_), content);
  }
}

TEST_F(CipherTest, DecodingWithoutAMasterKeyFailsAndCreatesNone) {
  Encoded encoded = Encode(SampleField(), SampleKey());
  fs::path elsewhere = dir_.path() / "other" / "master.key";
  setenv("DB_UTILS_MASTER_KEY_FILE", elsewhere.c_str(), 1);
  Field back{};
  // A key made up at this point could not open the existing encoding, so a missing file has to be
  // reported as a failure.
  EXPECT_EQ(Decode(encoded, SampleKey(), back), 0);
  EXPECT_TRUE(AllZero(back.data(), back.size()));
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(CipherTest, KeyFollowsTheSetting) {
  Field plain = SampleField();
  Encoded under_first = Encode(plain, SampleKey());
  fs::path second = dir_.path() / "second.key";
  setenv("DB_UTILS_MASTER_KEY_FILE", second.c_str(), 1);
  Encoded under_second = Encode(plain, SampleKey());
  Field back{};
  // The changed path must take effect at once. A key kept in memory from the first path would
  // decode this and hide the switch.
  EXPECT_EQ(Decode(under_first, SampleKey(), back), 0);
  ASSERT_EQ(Decode(under_second, SampleKey(), back), 1);
  setenv("DB_UTILS_MASTER_KEY_FILE", key_file_.c_str(), 1);
  ASSERT_EQ(Decode(under_first, SampleKey(), back), 1);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(Decode(under_second, SampleKey(), back), 0);
}

TEST_F(CipherTest, UnusableKeyLocationMakesEncryptFail) {
  // A regular file where the folder should be: no user can create below it.
  WriteFile(dir_.path() / "plainfile", "x");
  // The parent is a file, then a folder further up is a file, then the key path itself is a
  // folder.
  for (const fs::path& place :
       {dir_.path() / "plainfile" / "master.key", dir_.path() / "plainfile" / "sub" / "master.key",
        dir_.path()}) {  // the path of a directory, not a file
    setenv("DB_UTILS_MASTER_KEY_FILE", place.c_str(), 1);
    Encoded out;
    out.fill(0x55);
    EXPECT_EQ(_host_cipher_Encrypt(SampleField().data(), 64, out.data(), SampleKey().data()), 0)
        << place;
    EXPECT_TRUE(AllZero(out.data(), out.size())) << place;
  }
}

struct LengthCase {
  int length;
  int expected;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << "length " << c.length; }

// Built on CipherTest, so each length also runs with its own key file.
class CipherLength : public CipherTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CipherLength, AcceptsOnlyWhatFitsTheBuffer) {
  // Longer than the largest length tried, so even the refused 216 stays inside the source array.
  unsigned char plain[300];
  randombytes_buf(plain, sizeof plain);
  Encoded out{};
  int length = GetParam().length;
  ASSERT_EQ(_host_cipher_Encrypt(plain, length, out.data(), SampleKey().data()),
            GetParam().expected);
  if (GetParam().expected == 0) {
    EXPECT_TRUE(AllZero(out.data(), out.size()));
    return;
  }
  unsigned char back[300] = {};
  ASSERT_EQ(_host_cipher_Decrypt(back, length, out.data(), SampleKey().data()), 1);
  EXPECT_EQ(std::memcmp(back, plain, static_cast<size_t>(length)), 0);
  // Decoding with another length reads the tag in the wrong place.
  if (length > 1) {
    // Length 1 is left out above, because one less would be 0, which is no usable length and would
    // not test the tag.
    EXPECT_EQ(_host_cipher_Decrypt(back, length - 1, out.data(), SampleKey().data()), 0);
  }
}

// Version, nonce and tag take 1 + 24 + 16 = 41 bytes, which leaves 256 - 41 = 215 for the text:
// 215 is the largest length accepted and 216 the first refused.
INSTANTIATE_TEST_SUITE_P(Cases, CipherLength,
                         ::testing::Values(LengthCase{1, 1}, LengthCase{64, 1},
                                           LengthCase{215, 1}, LengthCase{216, 0},
                                           LengthCase{0, 0}, LengthCase{-1, 0}));

}  // namespace
