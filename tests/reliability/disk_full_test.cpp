// A full disk: the data directory is a small tmpfs that the test fills with
// a filler file, then logs into until inserts fail. The host does not
// crash, the trace says what failed, every database passes its integrity
// check, and once the filler is deleted the log resumes by itself.
//
// Needs root and permission to mount (skipped otherwise). The trace goes to
// memory (the controllable host of fake_host.h), outside the tmpfs.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "db_utils/host_services.h"
#include "store_fixture.h"

namespace reliability {
namespace {

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs as the data directory";
    fs::create_directories(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
    }
    mounted_ = true;
    db_test::SeedDataDir(mountPoint_);
    fh::SetDataDir(mountPoint_.string());
    fh::SetDefaultDir(db_test::DefaultDir().string());
    fh::Unfreeze();
  }
  void TearDown() override {
    _db_utils_Exit();
    fh::SetDataDir("");
    fh::SetDefaultDir("");
    if (mounted_) {
      if (umount2(mountPoint_.c_str(), 0) != 0) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
  }
  // Fills the file system, leaving about `leave` bytes free.
  void Fill(std::size_t leave) {
    int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(64 * 1024, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    fs::resize_file(filler_, fs::file_size(filler_) - leave);
  }
  fs::path Today() {
    CALTIME now{};
    _host_time_NowLocal(&now, 0);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.mdb", now.year, now.month, now.day);
    return mountPoint_ / "Log" / name;
  }
  // The check needs room for its own side files: it runs on a copy (with
  // the WAL) outside the full file system.
  std::string CheckCopy(const fs::path& db) {
    fs::path copy = dir_.path() / "check";
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::copy_file(db, copy / db.filename());
    fs::path wal = db.string() + "-wal";
    if (fs::exists(wal)) fs::copy_file(wal, copy / (db.filename().string() + "-wal"));
    return IntegrityCheck(copy / db.filename());
  }
  long Rows() {
    auto v = QueryColumn(Today(), "SELECT count(*) FROM Log_Table");
    return v.empty() ? -1 : std::atol(v[0].c_str());
  }

  db_test::TempDir dir_;
  fs::path mountPoint_ = dir_.path() / "data";
  fs::path filler_ = mountPoint_ / "filler";
  db_test::ScopedEnv master_{"DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()};
  bool mounted_ = false;
};

TEST_F(DiskFull, LoggingFailsCleanlyAndResumesWhenSpaceIsFreed) {
  fh::EchoTrace(false);
  ASSERT_EQ(_db_utils_Init(), 1);
  fh::ClearTrace();
  Fill(64 * 1024);
  const std::string note(120, 'd');
  // Log until inserts fail: each insert appends to the WAL, which soon
  // meets the end of the free space.
  int failures = 0;
  for (int round = 0; round < 200 && failures == 0; ++round) {
    for (int i = 0; i < 100; ++i) _db_log_System(note.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const std::string& line : fh::TraceLines()) failures += line.find("DBInsert Fail") != std::string::npos;
  }
  ASSERT_GT(failures, 0) << "the disk never filled";
  const long rowsWhenFull = Rows();
  for (const fs::path& db : DatabaseFiles(mountPoint_)) EXPECT_EQ(CheckCopy(db), "ok") << db;
  EXPECT_EQ(_db_log_SystemForced("forced while full") == 0 || Rows() > rowsWhenFull, true);

  fs::remove(filler_);
  ASSERT_EQ(_db_log_System("after space was freed"), 1);
  bool resumed = false;
  for (int waited = 0; waited < 10000 && !resumed; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = QueryColumn(Today(), "SELECT count(*) FROM Log_Table WHERE logNote = 'after space was freed'");
    resumed = !found.empty() && found[0] == "1";
  }
  EXPECT_TRUE(resumed) << "no new row after the space was freed";
  _db_utils_Exit();
  for (const fs::path& db : DatabaseFiles(mountPoint_)) EXPECT_EQ(IntegrityCheck(db), "ok") << db;
  std::printf("disk full: %ld rows before the disk was full, %d failed inserts traced (\"DBInsert Fail...\"), "
              "resumed: %s\n", rowsWhenFull, failures, resumed ? "yes" : "no");
}

}  // namespace
}  // namespace reliability
