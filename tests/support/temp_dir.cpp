#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace db_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "db_utils_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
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

void SeedDataDir(const fs::path& data) {
  fs::create_directories(data);
  fs::copy(DefaultDir(), data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace db_test
