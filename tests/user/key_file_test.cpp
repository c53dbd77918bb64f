// Key files with the real cipher: their names, size, mode, and that only an
// untouched file of the right stamp decodes.
#include "user/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame/text_buffer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace db_utils;

namespace {

// 16 upper-case hexadecimal digits, then ".dat".
bool IsKeyFileName(const std::string& name) {
  // Sixteen digits and the four characters of the suffix make 20. Testing the length first keeps
  // substr and the indexing below inside the string.
  if (name.size() != 20 || name.substr(16) != ".dat") return false;
  for (int i = 0; i < 16; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST(KeyFileName, SixteenUpperCaseHexDigitsMostSignificantFirst) {
  // The stamp is signed but its name shows the raw 64 bits, so -1 becomes sixteen F. The last row
  // sets the top bit of each kind of half boundary, bits 63 and 32, and its literal needs the cast
  // because it exceeds the signed range.
  struct Case {
    STAMP64 stamp;
    const char* name;
  } cases[] = {
      {0x0123456789ABCDEFll, "/k/0123456789ABCDEF.dat"},
      {0x00000000000000FFll, "/k/00000000000000FF.dat"},  // zero upper half
      {0, "/k/0000000000000000.dat"},
      {-1, "/k/FFFFFFFFFFFFFFFF.dat"},
      {static_cast<STAMP64>(0x8000000100000000ull), "/k/8000000100000000.dat"},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    ASSERT_TRUE(ComposeKeyFilePath(path, sizeof path, "/k/", c.stamp));
    EXPECT_STREQ(path, c.name);
  }
}

TEST(KeyFileName, PathThatDoesNotFitFails) {
  // The name adds 20 characters to a folder of kPathSize - 10, giving kPathSize + 10 before the
  // terminator, so it cannot fit.
  std::string folder(kPathSize - 10, 'x');
  char path[kPathSize];
  EXPECT_FALSE(ComposeKeyFilePath(path, sizeof path, folder.c_str(), 1));
}

// Gives each test its own Key folder and master key. The temporary directory must stay declared
// before the two environment settings, since members are initialised in order of declaration and
// both settings take their paths from it.
class KeyFileTest : public ::testing::Test {
 protected:
  KeyFileTest()
      : data_("DB_UTILS_DATA_DIR", dir_.str()),
        master_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()) {
    fs::create_directories(dir_.path() / "Key");
    // The trailing slash is needed because the file name is appended directly to the folder text.
    folder_ = (dir_.path() / "Key").string() + "/";
  }

  fs::path PathOf(STAMP64 stamp) {
    char path[kPathSize];
    // A fatal assertion would not compile here, as it returns without a value.
    EXPECT_TRUE(ComposeKeyFilePath(path, sizeof path, folder_.c_str(), stamp));
    return path;
  }

  static DB_USER_ITEM WithPassword(const char* password) {
    // Zeroing the item first gives the bytes behind the password a known value, which whole-field
    // comparisons rely on. The password must leave room for its terminator.
    DB_USER_ITEM item{};
    std::strcpy(item.usPassword, password);
    return item;
  }

  db_test::TempDir dir_;
  db_test::ScopedEnv data_;
  db_test::ScopedEnv master_;
  std::string folder_;
};

TEST_F(KeyFileTest, WriteTakesNewStampAndPlacesPrivate256ByteFile) {
  DB_USER_ITEM item = WithPassword("s3cret");
  // A recognisable old stamp, so that its replacement by the write can be seen.
  item.usKey = 42;
  ASSERT_TRUE(WriteKeyFile(item, folder_.c_str()));
  EXPECT_NE(item.usKey, 42);
  fs::path file = PathOf(item.usKey);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), kKeyFileSize);
  EXPECT_TRUE(IsKeyFileName(file.filename().string())) << file.filename();
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the key file is left in the folder (no temporary).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "Key"), {}), 1);

  DB_USER_ITEM back{};
  back.usKey = item.usKey;
  ASSERT_TRUE(ReadKeyFile(back, folder_.c_str()));
  // Compares the whole field, so the zero bytes after the password must come back as well.
  EXPECT_EQ(std::memcmp(back.usPassword, item.usPassword, sizeof item.usPassword), 0);
}

TEST_F(KeyFileTest, AllSixtyFourBytesRoundTrip) {
  DB_USER_ITEM item{};
  // Fills the field to its last byte, from A through Z and round again, ending with L at index 63
  // (63 % 26 = 11). No terminator remains, so only memcmp may compare it.
  for (int i = 0; i < 64; ++i) item.usPassword[i] = static_cast<char>('A' + i % 26);
  ASSERT_TRUE(WriteKeyFile(item, folder_.c_str()));
  DB_USER_ITEM back{};
  back.usKey = item.usKey;
  ASSERT_TRUE(ReadKeyFile(back, folder_.c_str()));
  EXPECT_EQ(std::memcmp(back.usPassword, item.usPassword, 64), 0);
}

TEST_F(KeyFileTest, TwoWritesGiveTwoStampsAndTwoFiles) {
  DB_USER_ITEM a = WithPassword("one");
  // A full copy with the same password and the same stamp, so any difference afterwards comes from
  // the writes.
  DB_USER_ITEM b = a;
  ASSERT_TRUE(WriteKeyFile(a, folder_.c_str()));
  ASSERT_TRUE(WriteKeyFile(b, folder_.c_str()));
  EXPECT_NE(a.usKey, b.usKey);
  EXPECT_TRUE(fs::exists(PathOf(a.usKey)));
  EXPECT_TRUE(fs::exists(PathOf(b.usKey)));
}

TEST_F(KeyFileTest, UnwritableFolderFailsAndKeepsTheStamp) {
  DB_USER_ITEM item = WithPassword("pw");
  item.usKey = 777;
  std::string missing = (dir_.path() / "NoSuchFolder").string() + "/";
  EXPECT_FALSE(WriteKeyFile(item, missing.c_str()));
  // The caller's account still points at its earlier key file after a failed write.
  EXPECT_EQ(item.usKey, 777);
}

// Every way a key file can be wrong: the account must not decode.
TEST_F(KeyFileTest, MissingTamperedTruncatedOrForeignFileDoesNotDecode) {
  enum class Damage { kRemoved, kFlippedByte, kTruncated, kOtherStampsFile, kEmpty };
  for (Damage damage : {Damage::kRemoved, Damage::kFlippedByte, Damage::kTruncated,
                        Damage::kOtherStampsFile, Damage::kEmpty}) {
    // Prints the position in the enum; 3, for example, is kOtherStampsFile.
    SCOPED_TRACE(static_cast<int>(damage));
    DB_USER_ITEM item = WithPassword("hunter2");
    ASSERT_TRUE(WriteKeyFile(item, folder_.c_str()));
    fs::path file = PathOf(item.usKey);
    switch (damage) {
      case Damage::kRemoved:
        fs::remove(file);
        break;
      case Damage::kFlippedByte: {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(40);
        char c = 0;
        f.read(&c, 1);
        c ^= 0x01;
        // Reading moved the position on by one, and a stream needs a seek between reading and
        // writing anyway. The block's end closes the stream, so the changed byte is in the file
        // before it is read back.
        f.seekp(40);
        f.write(&c, 1);
        break;
      }
      case Damage::kTruncated:
        fs::resize_file(file, 100);
        break;
      case Damage::kOtherStampsFile: {
        // The same password under another stamp gives a file that is intact in itself, so only the
        // mismatch of stamps can make the decode fail.
        DB_USER_ITEM other = WithPassword("hunter2");
        ASSERT_TRUE(WriteKeyFile(other, folder_.c_str()));
        fs::copy_file(PathOf(other.usKey), file, fs::copy_options::overwrite_existing);
        break;
      }
      case Damage::kEmpty:
        fs::resize_file(file, 0);
        break;
    }
    DB_USER_ITEM back{};
    back.usKey = item.usKey;
    // Old content in the field lets the check below tell clearing apart from never having been
    // written.
    std::strcpy(back.usPassword, "left over");
    EXPECT_FALSE(ReadKeyFile(back, folder_.c_str()));
    // For a missing file only the false result is required, not what happens to the field.
    if (damage != Damage::kRemoved) {
      // No part of a password is left in the field after a failed decode.
      EXPECT_EQ(back.usPassword[0], '\0');
    }
  }
}

}  // namespace
