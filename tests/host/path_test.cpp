// The data and default directories: their sources, the trailing-slash rule
// and the stability of a returned pointer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <thread>

#include "db_utils/host_services.h"
#include "temp_dir.h"

namespace {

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

TEST(DefaultDirectory, FallsBackToTheInstalledTemplates) {
  ScopedUnset def("DB_UTILS_DEFAULT_DIR");
  EXPECT_STREQ(_host_path_Default(), DB_UTILS_INSTALLED_DEFAULT_DIR);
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
