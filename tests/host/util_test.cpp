// Directory creation and the trace sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "db_utils/host_services.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A file that does not exist reads as an empty string, so a sink that wrote nothing and one that
// was never created look alike here.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct MakeDirsCase {
  const char* relative;      // passed below the temp folder
  const char* must_exist;    // a directory afterwards
  const char* must_not_exist;
};

std::ostream& operator<<(std::ostream& os, const MakeDirsCase& c) { return os << '"' << c.relative << '"'; }

class MakeDirs : public ::testing::TestWithParam<MakeDirsCase> {};

TEST_P(MakeDirs, CreatesEverythingUpToTheLastSlash) {
  db_test::TempDir dir;
  // Present in every case, so that the two cases below "existing" meet folders already made and
  // must build on them without an error.
  fs::create_directories(dir.path() / "existing" / "deep");
  _host_util_MakeDirs((dir.str() + "/" + GetParam().relative).c_str());
  EXPECT_TRUE(fs::is_directory(dir.path() / GetParam().must_exist));
  // Cases whose path ends in a slash name nothing here, because no file name is left over that
  // could be created by mistake.
  if (GetParam().must_not_exist[0] != '\0') {
    EXPECT_FALSE(fs::exists(dir.path() / GetParam().must_not_exist));
  }
}

// Whatever follows the last slash counts as a file name and is not created: "a/b/c/file.mdb" gives
// the folders a, a/b and a/b/c. With "Key/" nothing follows, so Key itself is made. Repeated
// slashes count as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDirs,
    ::testing::Values(MakeDirsCase{"Log/2026-12-22.mdb", "Log", "Log/2026-12-22.mdb"},
                      MakeDirsCase{"a/b/c/file.mdb", "a/b/c", "a/b/c/file.mdb"},
                      MakeDirsCase{"Key/", "Key", ""},
                      MakeDirsCase{"a/b/", "a/b", ""},
                      MakeDirsCase{"a//b///c/f", "a/b/c", "a/b/c/f"},
                      MakeDirsCase{"existing/deep/f", "existing/deep", "existing/deep/f"},
                      MakeDirsCase{"existing/new/f", "existing/new", "existing/new/f"}));

TEST(MakeDirsFailure, StopsAtAFileInTheWay) {
  db_test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // The call returns no result, so the test can judge it just by what is on disk: the file must
  // not have been replaced by a folder.
  _host_util_MakeDirs((dir.str() + "/file/sub/name").c_str());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
  _host_util_MakeDirs("bare-name");  // no folder part: nothing to create
  // A null path must be accepted and do nothing.
  _host_util_MakeDirs(nullptr);
  EXPECT_FALSE(fs::exists("bare-name"));
}

// Sends standard error to a file for the scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const fs::path& file) {
    // Keeps a second descriptor for the real standard error. This has to come before dup2, which
    // closes the old one. Working on descriptors also catches output that bypasses the C++
    // streams.
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so this one is no longer needed.
    close(fd);
  }
  // Puts the original back first and then closes the spare copy, so nothing leaks and later output
  // goes where it went before.
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

class TraceTest : public ::testing::Test {
 protected:
  // Must stay ahead of file_, whose initializer uses it.
  db_test::TempDir dir_;
  fs::path file_ = dir_.path() / "trace.log";
};

TEST_F(TraceTest, LineEndsInOneNewlineWhateverTheFormatEndsIn) {
  db_test::ScopedEnv sink("DB_UTILS_TRACE", file_.string());
  _host_util_Trace("DBInsert Fail...\r\n");
  _host_util_Trace("%s InsBuffer Full\r\n", "2026-12-22T19:45:01.123");
  _host_util_Trace("return Fail!! nsize : %d, Buffer : %d\r\n", 164, 8192);
  _host_util_Trace("plain newline\n");
  _host_util_Trace("no newline");
  _host_util_Trace("doubled\r\n\r\n");
  // All trailing carriage returns and newlines are removed and one newline is added, so
  // "doubled\r\n\r\n" ends like "no newline". The lines pile up in order, as each call appends.
  EXPECT_EQ(ReadFile(file_),
            "DBInsert Fail...\n"
            "2026-12-22T19:45:01.123 InsBuffer Full\n"
            "return Fail!! nsize : 164, Buffer : 8192\n"
            "plain newline\n"
            "no newline\n"
            "doubled\n");
}

TEST_F(TraceTest, LongLineIsCutToTheBoundWithoutSplittingACharacter) {
  db_test::ScopedEnv sink("DB_UTILS_TRACE", file_.string());
  std::string ascii(5000, 'a');
  _host_util_Trace("%s\r\n", ascii.c_str());
  // 1022 ASCII bytes and then three-byte characters: the cut falls inside one.
  std::string mixed = std::string(1022, 'b');
  for (int i = 0; i < 10; ++i) mixed += "\xE2\x82\xAC";  // U+20AC
  _host_util_Trace("%s", mixed.c_str());
  std::string text = ReadFile(file_);
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // 5000 characters are cut to 1023, which makes 1024 bytes with the newline.
  EXPECT_EQ(text.substr(0, first_end), std::string(1023, 'a'));
  std::string second = text.substr(first_end + 1);
  // After 1022 bytes there is room for one more, but the next character needs three. It is dropped
  // whole, so the line ends one byte short of the bound and stays valid UTF-8.
  EXPECT_EQ(second, std::string(1022, 'b') + "\n");
}

TEST_F(TraceTest, FollowsTheSettingAndOffWritesNothing) {
  fs::path err = dir_.path() / "stderr.txt";
  fs::path other = dir_.path() / "other.log";
  {
    // Closed before the files are read, so a failed check below reports to the real standard
    // error.
    CapturedStderr capture(err);
    {
      db_test::ScopedEnv sink("DB_UTILS_TRACE", "off");
      _host_util_Trace("silent %d\r\n", 1);
    }
    {
      db_test::ScopedEnv sink("DB_UTILS_TRACE", "stderr");
      _host_util_Trace("to stderr %d\r\n", 2);
    }
    {
      db_test::ScopedEnv sink("DB_UTILS_TRACE", file_.string());
      _host_util_Trace("to file\r\n");
      // Changed between two calls in the same process, so the sink has to look the variable up
      // again each time and not keep the first file.
      setenv("DB_UTILS_TRACE", other.c_str(), 1);
      _host_util_Trace("to other\r\n");
      setenv("DB_UTILS_TRACE", file_.c_str(), 1);
      _host_util_Trace("back\r\n");
      // The folder does not exist. The line must vanish without falling back to standard error,
      // which the exact content of stderr.txt proves.
      setenv("DB_UTILS_TRACE", (dir_.str() + "/missing/dir/t.log").c_str(), 1);
      _host_util_Trace("unwritable: dropped\r\n");
    }
  }
  EXPECT_EQ(ReadFile(err), "to stderr 2\n");
  // "back" follows "to file", so returning to an earlier file appends to it and does not start it
  // afresh.
  EXPECT_EQ(ReadFile(file_), "to file\nback\n");
  EXPECT_EQ(ReadFile(other), "to other\n");
}


// An overload drops items by the million, one trace call each: the sink
// writes a few lines a second of each kind and counts the rest, so that the
// lines written and the counts add up to every call, kind by kind. The
// flood runs in a child process, whose exit writes the counts still open.
TEST_F(TraceTest, AFloodOfRepeatsLeavesAFewLinesWithTheirCounts) {
  constexpr long kDrops = 1000000;
  constexpr long kRefusalEvery = 1000;  // a second kind within the flood
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DB_UTILS_TRACE", file_.c_str(), 1);
    char stamp[64] = "2026-12-22T19:45:01.000";
    for (long i = 0; i < kDrops; ++i) {
      if (i % 1000 == 0) {  // the time text of the line changes, its kind does not
        std::snprintf(stamp, sizeof stamp, "2026-12-22T19:45:%02ld.%03ld", i / 60000 % 60,
                      i / 1000 % 1000);
      }
      _host_util_Trace("%s InsBuffer Full\r\n", stamp);
      if (i % kRefusalEvery == 0) _host_util_Trace("DBInsert Fail... %ld\r\n", i);
    }
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::istringstream lines(ReadFile(file_));
  std::map<std::string, long> traced;  // kind -> lines written plus counts
  size_t written = 0;

  for (std::string line; std::getline(lines, line);) {
    ++written;
    const std::string kind = line.find("InsBuffer Full") != std::string::npos ? "drop" : "refusal";
    long count = 1;
    const size_t repeated = line.rfind(" ... repeated ");
    if (repeated != std::string::npos) {
      ASSERT_EQ(std::sscanf(line.c_str() + repeated, " ... repeated %ld time", &count), 1) << line;
    }
    traced[kind] += count;
  }
  EXPECT_EQ(traced["drop"], kDrops);
  EXPECT_EQ(traced["refusal"], kDrops / kRefusalEvery);
  // Per kind and second: a few lines and one count.
  const size_t bound = 2 * 5 * (static_cast<size_t>(seconds) + 2);
  EXPECT_LE(written, bound) << written << " lines in " << seconds << " s";
  EXPECT_GE(written, 4u);  // each kind's first lines and a count
}

}  // namespace
