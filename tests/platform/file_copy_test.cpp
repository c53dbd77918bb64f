/*
 * Checks the two file copy variants, one that refuses a taken target name and one that overwrites
 * it. Tests work in a fresh temporary folder, and most compare the full set of names in it
 * afterwards, so a temporary file left by a copy would show up as an extra name. Failures common
 * to both variants run through one parameterized test that receives the copy function as a
 * pointer.
 */
#include "platform/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "folder_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using db_test::ReadWholeFile;
using db_test::WriteWholeFile;
using db_utils::platform::CopyFileNoReplace;
using db_utils::platform::CopyFileReplace;
using platform_test::NamesIn;

using CopyFn = bool (*)(const char*, const char*);

class FileCopyTest : public ::testing::Test {
 protected:
  // Returns a path by value, so c_str() on the result is valid only until the end of the full
  // expression. Passing it straight into a call is fine; storing the pointer is not.
  fs::path Path(const char* name) const { return dir_.path() / name; }
  db_test::TempDir dir_;
};

TEST_F(FileCopyTest, NoReplaceCopiesOntoAbsentTarget) {
  WriteWholeFile(Path("template.mdb"), "empty database");
  ASSERT_TRUE(CopyFileNoReplace(Path("template.mdb").c_str(), Path("day.mdb").c_str()));
  EXPECT_EQ(ReadWholeFile(Path("day.mdb")), "empty database");
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"template.mdb", "day.mdb"}));
}

TEST_F(FileCopyTest, NoReplaceKeepsExistingTargetAndItsContent) {
  WriteWholeFile(Path("template.mdb"), "empty database");
  WriteWholeFile(Path("day.mdb"), "rows written earlier");
  errno = 0;
  EXPECT_FALSE(CopyFileNoReplace(Path("template.mdb").c_str(), Path("day.mdb").c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadWholeFile(Path("day.mdb")), "rows written earlier");
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"template.mdb", "day.mdb"}));
}

// A check that follows links would find nothing at day.mdb and take the name as free. The link
// must stay a link, and no file may be created through it at its target.
TEST_F(FileCopyTest, NoReplaceTreatsDanglingLinkAsExistingEntry) {
  WriteWholeFile(Path("template.mdb"), "empty database");
  fs::create_symlink(Path("nowhere"), Path("day.mdb"));
  EXPECT_FALSE(CopyFileNoReplace(Path("template.mdb").c_str(), Path("day.mdb").c_str()));
  // symlink_status looks at the link itself, whereas exists in the next check looks for the file
  // that the link names.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("day.mdb"))));
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(FileCopyTest, ReplaceOverwritesExistingTarget) {
  WriteWholeFile(Path("template.mdb"), "fresh");
  // The old content is longer than the new on purpose: writing 5 bytes over these 27 without
  // truncating would leave a tail behind.
  WriteWholeFile(Path("user.mdb"), "old and much longer content");
  ASSERT_TRUE(CopyFileReplace(Path("template.mdb").c_str(), Path("user.mdb").c_str()));
  EXPECT_EQ(ReadWholeFile(Path("user.mdb")), "fresh");
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"template.mdb", "user.mdb"}));
}

TEST_F(FileCopyTest, CopyIsWritableEvenFromReadOnlySource) {
  WriteWholeFile(Path("template.mdb"), "t");
  // The source has no write bit for anyone, so a copy that took over its mode would give a
  // database file that its owner cannot write.
  fs::permissions(Path("template.mdb"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(CopyFileNoReplace(Path("template.mdb").c_str(), Path("day.mdb").c_str()));
  struct stat st;
  ASSERT_EQ(::stat(Path("day.mdb").c_str(), &st), 0);
  // Only the owner's read and write bits are compared; group and other bits are left open.
  EXPECT_EQ(st.st_mode & (S_IRUSR | S_IWUSR), static_cast<mode_t>(S_IRUSR | S_IWUSR));
}

// Failures of either variant leave the folder exactly as it was.
struct FailingCopy {
  const char* label;
  CopyFn copy;
  bool source_is_folder;  // else the source is missing
  int expected_errno;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of its raw bytes.
void PrintTo(const FailingCopy& c, std::ostream* os) { *os << c.label; }

class FailingCopyTest : public FileCopyTest,
                        public ::testing::WithParamInterface<FailingCopy> {};

TEST_P(FailingCopyTest, LeavesNothingBehind) {
  const FailingCopy& c = GetParam();
  if (c.source_is_folder) fs::create_directory(Path("source"));
  WriteWholeFile(Path("kept.mdb"), "kept");
  // Taken after the setup, so the set holds kept.mdb and, in the folder cases, the source folder
  // too.
  auto before = NamesIn(dir_.path());
  errno = 0;
  EXPECT_FALSE(c.copy(Path("source").c_str(), Path("target.mdb").c_str()));
  EXPECT_EQ(errno, c.expected_errno);
  EXPECT_EQ(NamesIn(dir_.path()), before);

  errno = 0;
  // The second round aims at an existing file, which even the replacing variant must not damage
  // when its source is unusable. The errno value is not compared here, because the no-replace
  // variant has two grounds to fail: the bad source and the taken name.
  EXPECT_FALSE(c.copy(Path("source").c_str(), Path("kept.mdb").c_str()));
  EXPECT_EQ(ReadWholeFile(Path("kept.mdb")), "kept");
  EXPECT_EQ(NamesIn(dir_.path()), before);
}

// The label becomes the end of the test name, as in
// BothVariants/FailingCopyTest.LeavesNothingBehind/ReplaceMissingSource, so labels must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    BothVariants, FailingCopyTest,
    ::testing::Values(FailingCopy{"NoReplaceMissingSource", CopyFileNoReplace, false, ENOENT},
                      FailingCopy{"ReplaceMissingSource", CopyFileReplace, false, ENOENT},
                      FailingCopy{"NoReplaceFolderSource", CopyFileNoReplace, true, EISDIR},
                      FailingCopy{"ReplaceFolderSource", CopyFileReplace, true, EISDIR}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileCopyTest, MissingTargetFolderFailsCleanly) {
  WriteWholeFile(Path("template.mdb"), "t");
  errno = 0;
  // The source exists, so ENOENT can only come from the target side: the copy does not create
  // missing folders.
  EXPECT_FALSE(CopyFileReplace(Path("template.mdb").c_str(), Path("no/such/user.mdb").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"template.mdb"}));
}

}  // namespace
