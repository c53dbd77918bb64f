// A full disk: the data directory is a small tmpfs that the test fills with
// a filler file, then logs into until a commit fails. The host does not
// crash, the trace says what failed, every database passes its integrity
// check, a forced write that needs new space fails cleanly, and once the
// filler is deleted the log resumes by itself with every held item written
// exactly once.
//
// Needs root and permission to mount (skipped otherwise). The trace goes to
// memory (the controllable host of fake_host.h), outside the tmpfs, and the
// clock is pinned on two days, so no date is read twice from a moving
// clock. The mount point's name carries the test's process id: a mount left
// by a run that was killed is found and removed by the next run, and a
// guard unmounts on every other way out.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/host_services.h"
#include "store_fixture.h"

namespace reliability {
namespace {

constexpr const char kMountPrefix[] = "db_utils_disk_full.";

// Unmounts (lazily when busy) what it mounted, when it goes.
class TmpfsMount {
 public:
  TmpfsMount() = default;
  ~TmpfsMount() { Unmount(); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mount(const fs::path& at, const char* options) {
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
    at_ = at;
    return true;
  }
  void Unmount() {
    if (at_.empty()) return;
    if (umount2(at_.c_str(), 0) != 0) umount2(at_.c_str(), MNT_DETACH);
    at_.clear();
  }

 private:
  fs::path at_;
};

// The tmpfs mounts of earlier runs whose process is gone: a run killed
// before its guard could act. Each is unmounted and its folder removed.
void RemoveStaleMounts() {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  std::vector<fs::path> stale;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (type != "tmpfs") continue;
    const fs::path at(point);
    const std::string name = at.filename().string();
    if (name.rfind(kMountPrefix, 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kMountPrefix - 1));
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(at);
  }
  for (const fs::path& at : stale) {
    umount2(at.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(at.parent_path(), ec);  // the killed run's temporary folder
  }
}

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs as the data directory";
    RemoveStaleMounts();
    fs::create_directories(mountPoint_);
    if (!tmpfs_.Mount(mountPoint_, "size=4m")) {
      GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
    }
    db_test::SeedDataDir(mountPoint_);
    fh::SetDataDir(mountPoint_.string());
    fh::SetDefaultDir(db_test::DefaultDir().string());
    fh::Freeze(fh::StampOfLocal(2024, 5, 10, 12));
  }
  void TearDown() override {
    _db_utils_Exit();
    fh::Unfreeze();
    fh::SetDataDir("");
    fh::SetDefaultDir("");
    tmpfs_.Unmount();
  }
  // Fills the file system into filler, leaving about `leave` bytes free.
  void Fill(const fs::path& filler, std::size_t leave) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, chunk.data(), 1) > 0) {  // the last bytes of the last block
    }
    ::close(fd);
    if (leave > 0) fs::resize_file(filler, fs::file_size(filler) - leave);
  }
  fs::path Day(int d) const { return mountPoint_ / "Log" / db_test::DayFileName(2024, 5, d); }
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
  std::vector<std::string> Notes(int day) {
    return QueryColumn(Day(day), "SELECT logNote FROM Log_Table ORDER BY logNo");
  }
  static bool Contains(const std::vector<std::string>& notes, const std::string& note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
  }

  db_test::TempDir dir_;
  fs::path mountPoint_ = dir_.path() / (kMountPrefix + std::to_string(getpid()));
  fs::path filler_ = mountPoint_ / "filler";
  fs::path lastBytes_ = mountPoint_ / "last-bytes";
  db_test::ScopedEnv master_{"DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()};
  TmpfsMount tmpfs_;
};

TEST_F(DiskFull, LoggingFailsCleanlyAndResumesWhenSpaceIsFreed) {
  fh::EchoTrace(false);
  ASSERT_EQ(_db_utils_Init(), 1);
  fh::ClearTrace();
  // The next day's file exists, untouched: the forced write below is its
  // first write and needs new space.
  fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", Day(11));
  Fill(filler_, 64 * 1024);
  // Log until a transaction fails: the writer's commits append to the WAL,
  // which soon meets the end of the free space. The writer then holds what
  // it could not commit and traces one line for the episode.
  std::vector<std::string> sent;
  char note[128];
  int held = 0;
  for (int round = 0; round < 200 && held == 0; ++round) {
    for (int i = 0; i < 100; ++i) {
      std::snprintf(note, sizeof note, "row %05zu %s", sent.size(), std::string(110, 'd').c_str());
      sent.emplace_back(note);
      _db_log_System(note);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = db_test::CountTraceLines("not committed");
  }
  ASSERT_GT(held, 0) << "the disk never filled";
  const std::size_t rowsWhenFull = Notes(10).size();
  for (const fs::path& db : DatabaseFiles(mountPoint_)) EXPECT_EQ(CheckCopy(db), "ok") << db;

  // Not a byte left: the forced write into the next day's file fails and
  // leaves nothing behind.
  Fill(lastBytes_, 0);
  fh::Freeze(fh::StampOfLocal(2024, 5, 11, 12));
  EXPECT_EQ(_db_log_SystemForced("forced while full"), 0);

  fs::remove(filler_);
  fs::remove(lastBytes_);
  ASSERT_EQ(_db_log_System("after space was freed"), 1);
  bool resumed = false;
  for (int waited = 0; waited < 10000 && !resumed; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    resumed = Contains(Notes(11), "after space was freed");
  }
  EXPECT_TRUE(resumed) << "no new row after the space was freed";
  EXPECT_EQ(_db_log_SystemForced("forced after space was freed"), 1);
  _db_utils_Exit();
  for (const fs::path& db : DatabaseFiles(mountPoint_)) EXPECT_EQ(IntegrityCheck(db), "ok") << db;
  EXPECT_EQ(Notes(11), (std::vector<std::string>{"after space was freed", "forced after space was freed"}));
  // Nothing lost, nothing twice: every item logged, once, in order.
  EXPECT_EQ(QueryColumn(Day(10), "SELECT logNote FROM Log_Table WHERE logNote LIKE 'row %' ORDER BY logNo"), sent);
  EXPECT_EQ(db_test::CountTraceLines("InsBuffer Full"), 0);
  EXPECT_EQ(db_test::CountTraceLines("DBInsert Fail"), 0);  // nothing refused: the batch was held
  std::string heldLine;
  for (const std::string& line : fh::TraceLines()) {
    if (heldLine.empty() && line.find("not committed") != std::string::npos) heldLine = line;
  }
  std::printf("disk full: %zu rows before the disk was full, %zu items logged, %d held-batch episode(s) traced "
              "(\"%s\"), resumed: %s\n",
              rowsWhenFull, sent.size(), held, heldLine.c_str(), resumed ? "yes" : "no");
}

}  // namespace
}  // namespace reliability
