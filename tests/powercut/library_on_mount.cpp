/*
 * Builds the fixture's data folder on the backing disk, mounts the power-loss file system over it,
 * and steers the library to either path through environment variables.
 */
#include "library_on_mount.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "db_utils/db_utils.h"
#include "driver_setting.h"
#include "fuse_required.h"

namespace powercut {

namespace fs = std::filesystem;

namespace {

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[48];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2, 5 gives 2024-03-05.
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return name;
}

}  // namespace

void LibraryOnMount::SetUp() {
  POWERCUT_REQUIRE_FUSE();
  driver_.emplace("Synchronous", synchronous_);
  trace_.emplace("DB_UTILS_TRACE", traceFile_.string());

  // Seeded before the mount, so these writes do not pass through the power-loss file system.
  db_test::SeedDataDir(backing_ / "data");
  today_ = Today();
  fs::copy_file(backing_ / "data" / "Log" / "log.mdb", backing_ / "data" / "Log" / (today_ + ".mdb"));
  fs::create_directories(mount_);
  std::string why;
  ASSERT_TRUE(fs_.Mount({backing_, mount_, NameMode::kAtOnce}, &why)) << why;
  DataOnMount();
}

void LibraryOnMount::TearDown() {
  // Runs even when SetUp skipped or failed; the library exits while its folder is still mounted.
  _db_utils_Exit();
  fs_.Unmount();
}

void LibraryOnMount::PointAt(const fs::path& root) {
  data_.reset();
  key_.reset();
  data_.emplace("DB_UTILS_DATA_DIR", (root / "data").string());
  key_.emplace("DB_UTILS_MASTER_KEY_FILE", (root / "data" / "master.key").string());
}

void LibraryOnMount::DataOnMount() { PointAt(mount_); }
void LibraryOnMount::DataOnDisk() { PointAt(backing_); }

void LibraryOnMount::CutAtFirstWalSync(const std::string& database) {
  // For log.mdb the pattern is "/log.mdb-wal"; the slash anchors the start of the file name.
  fs_.CutAtOperation(1, CutMode::kDrop, 1, {"/" + database + "-wal"}, true);
}

}  // namespace powercut
