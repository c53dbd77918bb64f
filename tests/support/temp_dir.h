// Test helpers: a temporary directory removed at scope end, scoped
// environment variables, and the build tree's fixed paths.
//
// Thread-safety: ScopedEnv changes the process environment; use it only
// while no other test thread reads the environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace db_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Directories of the build tree, from the test environment.
std::filesystem::path BuildDir();
std::filesystem::path DefaultDir();  // build/share/db_utils/default

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// Makes the file hold exactly these bytes.
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

// Copies the default directory's templates into data/ as a host's data
// directory would be seeded (Log/log.mdb, user.mdb, mark.mdb, Key/).
void SeedDataDir(const std::filesystem::path& data);

// Sets a file's last access and change back by age, as if written then.
void Backdate(const std::filesystem::path& file, std::chrono::seconds age);

}  // namespace db_test
