// The library's ways of putting folders and files in place, under a power
// cut that takes back every name whose folder was not synced: what they
// place must be there, whole, afterwards. A plain mkdir is the control that
// shows the cut would take it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db_utils/host_services.h"
#include "fuse_required.h"
#include "platform/atomic_write.h"
#include "platform/durable_folder.h"
#include "platform/file_copy.h"
#include "power_loss_fs.h"
#include "temp_dir.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

class DurablePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    POWERCUT_REQUIRE_FUSE();
    fs::create_directories(backing_);
    fs::create_directories(mount_);
    std::string why;
    ASSERT_TRUE(fs_.Mount({backing_, mount_, NameMode::kWhenFolderSynced}, &why)) << why;
  }

  void CutAndUnmount() {
    fs_.Cut(CutMode::kDrop, 1);
    ASSERT_TRUE(fs_.Unmount());
  }

  db_test::TempDir dir_;
  fs::path backing_ = dir_.path() / "disk";
  fs::path mount_ = dir_.path() / "mnt";
  PowerLossFs fs_;
};

TEST_F(DurablePlacementTest, FoldersAndFilesPlacedByTheLibrarySurviveACut) {
  namespace platform = db_utils::platform;
  const std::string m = mount_.string();
  struct Case {
    const char* name;
    std::function<bool()> place;
    const char* survivor;      // relative to the disk
    const char* content;       // expected content when a file, else null
    bool survives;
  };
  const Case cases[] = {
      // In a folder of its own: a sync of a folder makes every name in it
      // durable, this one too.
      {"plain mkdir (the control)",
       [&] {
         return platform::MakeDirectory((m + "/control").c_str()) &&
                ::mkdir((m + "/control/plain").c_str(), 0777) == 0;
       },
       "control/plain", nullptr, false},
      {"MakeDirectory, two levels",
       [&] {
         return platform::MakeDirectory((m + "/made").c_str()) &&
                platform::MakeDirectory((m + "/made/inner").c_str());
       },
       "made/inner", nullptr, true},
      {"_host_util_MakeDirs of a file's folders",
       [&] {
         _host_util_MakeDirs((m + "/chain/a/b/file.mdb").c_str());
         return fs::is_directory(m + "/chain/a/b");
       },
       "chain/a/b", nullptr, true},
      {"a file written aside into a made folder",
       [&] {
         return platform::MakeDirectory((m + "/keys").c_str()) &&
                platform::WriteFileNoReplace((m + "/keys/k.dat").c_str(), "secret", 6, 0600);
       },
       "keys/k.dat", "secret", true},
      {"a copy placed without replacing",
       [&] {
         std::ofstream(m + "/source") << "template";
         return platform::MakeDirectory((m + "/Log").c_str()) &&
                platform::CopyFileNoReplace((m + "/source").c_str(), (m + "/Log/day.mdb").c_str());
       },
       "Log/day.mdb", "template", true},
  };
  for (const Case& c : cases) ASSERT_TRUE(c.place()) << c.name << ": " << std::strerror(errno);
  CutAndUnmount();
  for (const Case& c : cases) {
    const fs::path p = backing_ / c.survivor;
    EXPECT_EQ(fs::exists(p), c.survives) << c.name;
    if (c.survives && c.content != nullptr) {
      EXPECT_EQ(db_test::ReadWholeFile(p), c.content) << c.name;
    }
  }
}

// The first key file needs the master key: it is created, synced and its
// folder made durable before the encryption that depends on it returns.
TEST_F(DurablePlacementTest, TheMasterKeyAndItsFoldersSurviveTheFirstEncryption) {
  db_test::ScopedEnv key("DB_UTILS_MASTER_KEY_FILE", (mount_ / "secrets" / "deep" / "master.key").string());
  char plain[64] = "password";
  unsigned char encoded[256] = {};
  unsigned char stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(_host_cipher_Encrypt(plain, 64, encoded, stamp), 1);
  CutAndUnmount();
  EXPECT_EQ(fs::file_size(backing_ / "secrets" / "deep" / "master.key"), 32u);
}

// A placement whose folder cannot be synced is not reported as durable.
TEST_F(DurablePlacementTest, APlacementWhoseFolderSyncFailsReportsIt) {
  ASSERT_TRUE(db_utils::platform::MakeDirectory((mount_ / "placed").c_str()));
  // The calls on the folder's paths: create, write, fsync, rename, then the
  // folder's own sync, which the cut fails.
  fs_.CutAtOperation(5, CutMode::kDrop, 1, {"/placed"});
  errno = 0;
  EXPECT_FALSE(db_utils::platform::WriteFileNoReplace((mount_ / "placed" / "f").c_str(), "x", 1, 0600));
  EXPECT_EQ(errno, EIO);
  ASSERT_TRUE(fs_.LastCut().has_value()) << "the cut did not come at the folder's sync";
}

}  // namespace
}  // namespace powercut
