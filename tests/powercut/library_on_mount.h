// A fixture for the library in this process on the power-loss file system:
// a data folder seeded from the templates (with today's day file) on the
// backing folder, mounted, and the driver pinned to one synchronous level,
// whatever its shipped default. DataOnMount / DataOnDisk point the library
// at the mount or straight at the backing folder.
//
// Thread-safety: changes the process environment; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "driver_setting.h"
#include "power_loss_fs.h"
#include "temp_dir.h"

namespace powercut {

class LibraryOnMount : public ::testing::Test {
 protected:
  explicit LibraryOnMount(const char* synchronous) : synchronous_(synchronous) {}

  void SetUp() override;
  void TearDown() override;

  void DataOnMount();
  void DataOnDisk();
  // Cuts the power at the first sync of the WAL of database (a file name).
  void CutAtFirstWalSync(const std::string& database);

  // Declared first, so removed after the file system has unmounted.
  db_test::TempDir dir_;
  std::filesystem::path backing_ = dir_.path() / "disk";
  std::filesystem::path mount_ = dir_.path() / "mnt";
  std::optional<db_test::ScopedDriverSetting> driver_;
  std::optional<db_test::ScopedEnv> data_, key_, trace_;
  std::filesystem::path traceFile_ = dir_.path() / "trace.txt";
  std::string today_;  // YYYY-MM-DD
  PowerLossFs fs_;

 private:
  void PointAt(const std::filesystem::path& root);
  const char* synchronous_;
};

}  // namespace powercut
