// The data and default directories: their sources, the trailing-slash rule
// and the stability of a returned pointer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "db_utils/host_services.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Unsets a variable for the scope (ScopedEnv only sets).
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    if (const char* old = getenv(name)) {
      had_ = true;
      old_ = old;
    }
    unsetenv(name);
  }
  ~ScopedUnset() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

struct SlashCase {
  const char* set;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const SlashCase& c) { return os << '"' << c.set << '"'; }

class DirectorySlashes : public ::testing::TestWithParam<SlashCase> {};

TEST_P(DirectorySlashes, DataAndDefaultLoseTrailingSlashesButRootStays) {
  db_test::ScopedEnv data("DB_UTILS_DATA_DIR", GetParam().set);
  db_test::ScopedEnv def("DB_UTILS_DEFAULT_DIR", GetParam().set);
  EXPECT_STREQ(_host_path_Data(), GetParam().expected);
  EXPECT_STREQ(_host_path_Default(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectorySlashes,
                         ::testing::Values(SlashCase{"/srv/data", "/srv/data"},
                                           SlashCase{"/srv/data/", "/srv/data"},
                                           SlashCase{"/srv/data///", "/srv/data"},
                                           SlashCase{"relative/dir/", "relative/dir"},
                                           SlashCase{"/", "/"},
                                           SlashCase{"///", "/"}));

TEST(DataDirectory, FallsBackToXdgDataHomeThenHome) {
  ScopedUnset data("DB_UTILS_DATA_DIR");
  {
    db_test::ScopedEnv xdg("XDG_DATA_HOME", "/xdg/share/");
    EXPECT_STREQ(_host_path_Data(), "/xdg/share/db_utils");
  }
  {
    // A relative XDG_DATA_HOME is not a base directory: HOME decides.
    db_test::ScopedEnv xdg("XDG_DATA_HOME", "relative");
    db_test::ScopedEnv home("HOME", "/home/op");
    EXPECT_STREQ(_host_path_Data(), "/home/op/.local/share/db_utils");
  }
  {
    ScopedUnset xdg("XDG_DATA_HOME");
    db_test::ScopedEnv home("HOME", "/home/op/");
    EXPECT_STREQ(_host_path_Data(), "/home/op/.local/share/db_utils");
  }
  {
    db_test::ScopedEnv empty_data("DB_UTILS_DATA_DIR", "");
    ScopedUnset xdg("XDG_DATA_HOME");
    db_test::ScopedEnv home("HOME", "/home/op");
    EXPECT_STREQ(_host_path_Data(), "/home/op/.local/share/db_utils");
  }
}

// Without DB_UTILS_DEFAULT_DIR the templates are those beside the library:
// the build tree is laid out as an install, so they are the build tree's.
TEST(DefaultDirectory, FallsBackToTheTemplatesBesideTheLibrary) {
  const fs::path built = db_test::DefaultDir();
  ScopedUnset def("DB_UTILS_DEFAULT_DIR");
  const std::string found = _host_path_Default();
  ASSERT_TRUE(fs::is_directory(found)) << found;
  EXPECT_TRUE(fs::equivalent(found, built)) << found << " is not " << built;
}

// A copy of the library in another tree finds that tree's templates: the
// folder follows the install, not the place the library was built for.
TEST(DefaultDirectory, FollowsTheLibraryToAnotherPrefix) {
  db_test::TempDir prefix;
  const fs::path libDir = prefix.path() / "lib" / "x86_64-linux-gnu";
  fs::create_directories(libDir);
  const fs::path copy = libDir / fs::path(DB_UTILS_HOST_LIBRARY).filename();
  fs::copy_file(DB_UTILS_HOST_LIBRARY, copy);
  ScopedUnset def("DB_UTILS_DEFAULT_DIR");

  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << dlerror();
  auto copiedDefault = reinterpret_cast<const char* (*)()>(dlsym(library, "_host_path_Default"));
  ASSERT_NE(copiedDefault, nullptr) << dlerror();
  ASSERT_NE(copiedDefault, &_host_path_Default) << "the copy was not loaded on its own";
  // Never closed: the copy's state stays reachable (and its thread-local
  // buffers valid) until the process ends.
  const std::string found = copiedDefault();

  const fs::path expected = (libDir / DB_UTILS_TEMPLATES_FROM_LIBRARY).lexically_normal();
  EXPECT_EQ(found, expected.string());
}

TEST(DataDirectory, PointerKeepsItsTextWhileAnotherThreadCallsAgain) {
  db_test::ScopedEnv data("DB_UTILS_DATA_DIR", "/first/data");
  const char* mine = _host_path_Data();
  std::string theirs;
  std::thread other([&] {
    setenv("DB_UTILS_DATA_DIR", "/second/data/that/is/longer", 1);
    theirs = _host_path_Data();
  });
  other.join();
  EXPECT_STREQ(mine, "/first/data");
  EXPECT_EQ(theirs, "/second/data/that/is/longer");
}

}  // namespace
