/*
 * Checks CDiskObject against the real file system: how paths become absolute, how folders are made
 * level by level, and how files are copied, placed and listed. Cases that touch the disk work
 * inside a temporary folder of their own and compare the call's result with what is then on disk
 * and with errorText(). The helpers build the expected paths and listings without using the class
 * under test. Recorded adds a status sink, so a case can also check which texts were reported and
 * in what order. The current directory belongs to the whole process, so several cases compare it
 * before and after the call.
 */
#include "disk/disk_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using db_utils::CDiskObject;

namespace {

// The check is an EXPECT because the ASSERT forms return without a value, which a function
// returning a string cannot do.
std::string Cwd() {
  char buf[4096];
  EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
  return buf;
}

// Works on the text alone. The parent of "/" is "/" again, so the expected values for "../.." hold
// even when the tests run from the root or just below it.
std::string Parent(const std::string& dir) { return fs::path(dir).parent_path().string(); }

// dir + "/" + rest, without doubling the '/' of the root.
std::string Under(const std::string& dir, const std::string& rest) {
  // With rest "data/", "/w" gives "/w/data/" and "/" gives "/data/"; plain joining would give
  // "//data/" for the root.
  return (dir == "/" ? "" : dir) + "/" + rest;
}

// The parent folder must exist, since a stream creates none. The stream closes on return, so the
// content can be read by the call that follows.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A directory iterator has no fixed order, hence the sort. Hidden names are included, so a
// temporary left behind by a copy would show up. A missing folder throws, so a comparison that
// passes also proves the folder is there.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The size test must come first: the sizes are unsigned, and the subtraction would wrap for a text
// shorter than its tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A disk object whose status sink records every text it is shown.
struct Recorded {
  // Declared before disk, so it is built before the sink that writes to it and destroyed after it.
  // The sink holds this, so a copied Recorded would go on writing to the one it was copied from.
  std::vector<std::string> shown;
  CDiskObject disk{[this](const std::string& text) { shown.push_back(text); }};
};

}  // namespace

// A folder comes back with a closing '/' whether or not the input had one, and a backslash counts
// as a separator. Two leading separators stay as "//", and an empty input means the current
// directory.
TEST(DiskObjectPaths, FoldersResolveAgainstTheCurrentDirectory) {
  const std::string cwd = Cwd();
  struct Case {
    std::string in, folder;
  } cases[] = {
      {"data", Under(cwd, "data/")},
      {"../data", Under(Parent(cwd), "data/")},
      {"../../data/x/", Under(Parent(Parent(cwd)), "data/x/")},
      {"..\\data\\Key", Under(Parent(cwd), "data/Key/")},
      {"/data", "/data/"},
      {"/data/Key/", "/data/Key/"},
      {"C:/data/Key", Under(cwd, "C:/data/Key/")},  // no drive letters here
      {"\\\\server\\share\\dir", "//server/share/dir/"},
      {"", Under(cwd, "")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDiskObject::AbsoluteFolder(c.in), c.folder) << "input: " << c.in;
  }
  EXPECT_EQ(Cwd(), cwd);
}

// Unlike AbsoluteFolder, AbsolutePath adds no closing '/'. The name part is what follows the last
// separator, so it is empty for a path that ends in one.
TEST(DiskObjectPaths, FilePathsAndNames) {
  const std::string cwd = Cwd();
  EXPECT_EQ(CDiskObject::AbsolutePath("mark.mdb"), Under(cwd, "mark.mdb"));
  EXPECT_EQ(CDiskObject::AbsolutePath("..\\default\\mark.mdb"), Under(Parent(cwd), "default/mark.mdb"));
  EXPECT_EQ(CDiskObject::AbsolutePath("/srv/default/mark.mdb"), "/srv/default/mark.mdb");
  EXPECT_EQ(CDiskObject::NamePart("../default/mark.mdb"), "mark.mdb");
  EXPECT_EQ(CDiskObject::NamePart("/srv/default/"), "");
}

TEST(DiskObjectMakePath, CreatesEachLevelInTurnAndKeepsTheCurrentDirectory) {
  db_test::TempDir tmp;
  const std::string cwd = Cwd();
  // One level exists before the call, so the walk has to pass over existing folders as well as
  // create new ones.
  fs::create_directories(tmp.path() / "x");
  const std::string base = tmp.str() + "/x/data";
  Recorded r;
  ASSERT_TRUE(r.disk.MakePath(tmp.str() + "\\x\\data\\a\\b"));
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_TRUE(r.disk.errorText().empty());
  EXPECT_EQ(Cwd(), cwd);
  // The chain walks every level from the root; the last one is the folder
  // itself with its trailing '/'.
  ASSERT_GE(r.shown.size(), 4u);
  std::vector<std::string> tail(r.shown.end() - 4, r.shown.end());
  EXPECT_EQ(tail, (std::vector<std::string>{base, base + "/a", base + "/a/b", base + "/a/b/"}));
  // The first level is the top directory, e.g. "/tmp".
  EXPECT_EQ(r.shown.front(), "/" + std::next(tmp.path().begin())->string());
}

TEST(DiskObjectMakePath, RelativeFolderIsCreatedUnderTheCurrentDirectory) {
  db_test::TempDir tmp;
  const std::string cwd = Cwd();
  // A path relative to the current directory that lands in the temp dir.
  std::string relative;
  const fs::path here(cwd);
  for (const fs::path& part : here) {
    // One step up for each component below the root: from "/a/b" this gives "../../", which ends
    // at "/". The temporary folder's path is then added without its leading '/'.
    if (part != "/") relative += "../";
  }
  relative += tmp.str().substr(1) + "/rel/sub";
  CDiskObject disk;
  ASSERT_TRUE(disk.MakePath(relative)) << disk.errorText();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "rel" / "sub"));
  EXPECT_EQ(Cwd(), cwd);
}

TEST(DiskObjectMakePath, NetworkStylePathTakesItsFirstComponentAsRoot) {
  db_test::TempDir tmp;  // /tmp/db_utils_test_XXXXXX
  const std::string rest = tmp.str().substr(tmp.str().find('/', 1));  // "/db_utils_test_XXXXXX"
  const std::string root = "/" + tmp.str().substr(0, tmp.str().find('/', 1));  // "//tmp"
  Recorded r;
  ASSERT_TRUE(r.disk.MakePath(root + rest + "/share/dir")) << r.disk.errorText();
  // Linux resolves "//tmp" to the same folder as "/tmp", so the result can be looked up through
  // the ordinary path.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "share" / "dir"));
  ASSERT_FALSE(r.shown.empty());
  // The root "//tmp" is not reported as a level of its own; the walk starts with the component
  // after it.
  EXPECT_EQ(r.shown.front(), root + rest);
}

TEST(DiskObjectMakePath, LevelThatIsAFileStopsWithTheSystemText) {
  db_test::TempDir tmp;
  WriteFile(tmp.path() / "file", "x");
  CDiskObject disk;
  EXPECT_FALSE(disk.MakePath(tmp.str() + "/file/a/b/"));
  // The cause is EEXIST at the file itself, not ENOTDIR from the level below it, which shows that
  // the walk stopped there.
  EXPECT_EQ(disk.errorText(), std::string(std::strerror(EEXIST)) + " " + tmp.str() + "/file");
  EXPECT_FALSE(fs::exists(tmp.path() / "file" / "a"));
}

TEST(DiskObjectErrors, EmptyPathsAreInternalErrorsAndTouchNothing) {
  db_test::TempDir tmp;
  Recorded r;
  EXPECT_FALSE(r.disk.CopyIntoFolder("", tmp.str() + "/new/"));
  EXPECT_EQ(r.disk.errorText(), "CDiskObject internal error");
  // The empty source is refused before the target folder is made.
  EXPECT_FALSE(fs::exists(tmp.path() / "new"));
  EXPECT_EQ(r.shown, std::vector<std::string>{"CDiskObject internal error"});

  CDiskObject disk;
  EXPECT_FALSE(disk.MakePath(""));
  EXPECT_EQ(disk.errorText(), "CDiskObject internal error");
  // The next operation starts with an empty error text.
  EXPECT_TRUE(disk.MakePath(tmp.str()));
  EXPECT_EQ(disk.errorText(), "");
}

TEST(DiskObjectCopy, CopyIntoFolderCreatesTheFolderAndReplacesAnExistingFile) {
  db_test::TempDir tmp;
  WriteFile(tmp.path() / "mark.mdb", "new template");
  Recorded r;
  ASSERT_TRUE(r.disk.CopyIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data/sub"));
  EXPECT_EQ(db_test::ReadWholeFile(tmp.path() / "data/sub/mark.mdb"), "new template");
  EXPECT_NE(std::find(r.shown.begin(), r.shown.end(), "mark.mdb"), r.shown.end());

  WriteFile(tmp.path() / "data/sub/mark.mdb", "an older and longer content");
  // Shorter than the content it replaces, so any old bytes left at the end would make the
  // comparison fail.
  WriteFile(tmp.path() / "mark.mdb", "v2");
  ASSERT_TRUE(r.disk.CopyIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data/sub/"));
  EXPECT_EQ(db_test::ReadWholeFile(tmp.path() / "data/sub/mark.mdb"), "v2");
  EXPECT_EQ(Entries(tmp.path() / "data/sub"), std::vector<std::string>{"mark.mdb"});
}

// The first-start placement: a name already taken (by a file or a folder)
// keeps what it holds and is told apart from a failed copy.
TEST(DiskObjectCopy, PlaceIntoFolderNeverReplacesAndSaysWhatItFound) {
  using Placement = CDiskObject::Placement;
  db_test::TempDir tmp;
  WriteFile(tmp.path() / "mark.mdb", "template");
  CDiskObject disk;
  EXPECT_EQ(disk.PlaceIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data"), Placement::kPlaced);
  EXPECT_EQ(db_test::ReadWholeFile(tmp.path() / "data/mark.mdb"), "template");
  EXPECT_EQ(disk.errorText(), "");

  WriteFile(tmp.path() / "data/mark.mdb", "the operator's bookmarks");
  EXPECT_EQ(disk.PlaceIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data"),
            Placement::kAlreadyThere);
  EXPECT_EQ(db_test::ReadWholeFile(tmp.path() / "data/mark.mdb"), "the operator's bookmarks");
  // Finding the name taken also sets the error text, so callers must go by the returned Placement
  // to tell it from a failure.
  EXPECT_EQ(disk.errorText(), std::string(std::strerror(EEXIST)) + " " + tmp.str() + "/data/mark.mdb");
  fs::remove(tmp.path() / "data/mark.mdb");
  fs::create_directories(tmp.path() / "data/mark.mdb");
  EXPECT_EQ(disk.PlaceIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data"),
            Placement::kAlreadyThere);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data/mark.mdb"));
  EXPECT_EQ(Entries(tmp.path() / "data"), std::vector<std::string>{"mark.mdb"});

  EXPECT_EQ(disk.PlaceIntoFolder(tmp.str() + "/absent.mdb", tmp.str() + "/data"), Placement::kFailed);
  EXPECT_EQ(disk.errorText(), std::string(std::strerror(ENOENT)) + " " + tmp.str() + "/absent.mdb");
  EXPECT_EQ(Entries(tmp.path() / "data"), std::vector<std::string>{"mark.mdb"});
}

TEST(DiskObjectCopy, MissingSourceNamesTheAbsoluteSourceAndLeavesNoTemporary) {
  db_test::TempDir tmp;
  CDiskObject disk;
  EXPECT_FALSE(disk.CopyIntoFolder(tmp.str() + "/absent.mdb", tmp.str() + "/data"));
  EXPECT_EQ(disk.errorText(), std::string(std::strerror(ENOENT)) + " " + tmp.str() + "/absent.mdb");
  // Listing the folder would throw if it did not exist, so this also shows that the target folder
  // is made before the missing source is noticed.
  EXPECT_TRUE(Entries(tmp.path() / "data").empty());
}

TEST(DiskObjectCopy, TargetNameTakenByADirectoryFailsAndKeepsIt) {
  db_test::TempDir tmp;
  WriteFile(tmp.path() / "mark.mdb", "t");
  fs::create_directories(tmp.path() / "data/mark.mdb/inner");
  CDiskObject disk;
  EXPECT_FALSE(disk.CopyIntoFolder(tmp.str() + "/mark.mdb", tmp.str() + "/data"));
  // Only the end is compared, since the system's cause text comes first. The path named is the
  // source, not the target that was in the way.
  EXPECT_TRUE(EndsWith(disk.errorText(), " " + tmp.str() + "/mark.mdb")) << disk.errorText();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data/mark.mdb/inner"));
  EXPECT_EQ(Entries(tmp.path() / "data"), std::vector<std::string>{"mark.mdb"});
}

TEST(DiskObjectFolders, CopyStopsAtTheFirstFailedFile) {
  db_test::TempDir tmp;
  fs::create_directories(tmp.path() / "Key");
  WriteFile(tmp.path() / "Key/1.dat", "one");
  WriteFile(tmp.path() / "Key/2.dat", "two");
  WriteFile(tmp.path() / "Key/3.dat", "three");
  fs::create_directories(tmp.path() / "data/Key/2.dat");  // the second copy cannot land
  CDiskObject disk;
  EXPECT_FALSE(disk.CopyFolder(tmp.str() + "/Key", tmp.str() + "/data/Key"));
  EXPECT_EQ(db_test::ReadWholeFile(tmp.path() / "data/Key/1.dat"), "one");
  // Its absence, with 1.dat copied, shows that files go in name order and that nothing after the
  // failed one is tried.
  EXPECT_FALSE(fs::exists(tmp.path() / "data/Key/3.dat"));
  const std::string src = tmp.str() + "/Key/2.dat", dst = tmp.str() + "/data/Key/2.dat";
  EXPECT_TRUE(EndsWith(disk.errorText(), " " + src + " -> " + dst)) << disk.errorText();
  // The text must be longer than the two paths, so some cause stands in front of them.
  EXPECT_GT(disk.errorText().size(), (" " + src + " -> " + dst).size());
  EXPECT_EQ(Entries(tmp.path() / "data/Key"), (std::vector<std::string>{"1.dat", "2.dat"}));
}

TEST(DiskObjectFolders, MissingSourceFolderFailsWithThePatternPath) {
  db_test::TempDir tmp;
  CDiskObject disk;
  std::vector<std::string> names{"kept"};
  EXPECT_FALSE(disk.ListFiles(tmp.str() + "/none", names));
  EXPECT_EQ(disk.errorText(), std::string(std::strerror(ENOENT)) + " " + tmp.str() + "/none/*.*");
  // A failed listing leaves the caller's names untouched.
  EXPECT_EQ(names, std::vector<std::string>{"kept"});

  EXPECT_FALSE(disk.CopyFolderFiles(tmp.str() + "/none", tmp.str() + "/out"));
  EXPECT_TRUE(EndsWith(disk.errorText(), "/none/*.*"));
  // The source is listed first, so a missing one creates no target folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(DiskObjectFolders, EmptySourceFolderStillCreatesTheTarget) {
  db_test::TempDir tmp;
  fs::create_directories(tmp.path() / "empty/subdir");  // directories are not files
  CDiskObject disk;
  EXPECT_TRUE(disk.CopyFolderFiles(tmp.str() + "/empty", tmp.str() + "/out/deep"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "out/deep"));
  EXPECT_TRUE(Entries(tmp.path() / "out/deep").empty());
}

TEST(DiskObjectFolders, ListingAppendsFilesIncludingHiddenOnesAndSkipsDirectories) {
  db_test::TempDir tmp;
  WriteFile(tmp.path() / "b.dat", "");
  WriteFile(tmp.path() / ".hidden", "");
  WriteFile(tmp.path() / "a.dat", "");
  fs::create_directories(tmp.path() / "sub");
  fs::create_symlink(tmp.path() / "sub", tmp.path() / "link_to_dir");
  // Links are judged by what they point to: this one is listed as a file, while the link to the
  // folder is skipped.
  fs::create_symlink(tmp.path() / "a.dat", tmp.path() / "link_to_file");
  Recorded r;
  std::vector<std::string> names{"earlier"};
  ASSERT_TRUE(r.disk.ListFiles(tmp.str(), names));
  // "earlier" stays in front although it would sort after "b.dat": only the appended names are in
  // order, and '.' sorts before the letters.
  const std::vector<std::string> expected{"earlier", ".hidden", "a.dat", "b.dat", "link_to_file"};
  EXPECT_EQ(names, expected);
  // The sink sees just the names this call found, so the entry already in the list is left out.
  EXPECT_EQ(r.shown, std::vector<std::string>(expected.begin() + 1, expected.end()));
}
