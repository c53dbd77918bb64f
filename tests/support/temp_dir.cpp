/*
 * Gives tests a directory and environment values that are undone when their objects go out of
 * scope, and helpers to read, write, seed and back-date files. The default directory is derived
 * from the build directory, which an environment variable names, so seeding throws when that
 * variable is unset.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace db_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "db_utils_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves old_ empty,
  // so the destructor unsets it again instead of setting it to "".
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

static fs::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return v;
}

fs::path BuildDir() { return FromEnv("DB_UTILS_BUILD_DIR"); }
fs::path DefaultDir() { return BuildDir() / "share" / "db_utils" / "default"; }

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void SeedDataDir(const fs::path& data) {
  fs::create_directories(data);
  fs::copy(DefaultDir(), data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void Backdate(const fs::path& file, std::chrono::seconds age) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  // utimensat takes the access time first, then the modification time.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "utimensat " + file.string());
  }
}

}  // namespace db_test
