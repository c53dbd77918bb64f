// The power-loss file system on a real FUSE mount: what stays in memory,
// what a sync and a cut write to the backing folder, the EIO after a cut,
// shared memory maps, the stricter name mode, and the proof that it
// simulates a power cut at all: raw SQLite in WAL mode loses acknowledged
// commits at synchronous OFF and NORMAL and never at FULL.
//
// Needs FUSE (root and /dev/fuse); skipped with the reason elsewhere.
// DB_UTILS_POWERCUT_SEED sets the first seed (printed either way).
#include "power_loss_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuse_required.h"
#include "temp_dir.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t FirstSeed() {
  static const std::uint64_t seed = [] {
    const char* v = std::getenv("DB_UTILS_POWERCUT_SEED");
    std::uint64_t s = v != nullptr ? std::strtoull(v, nullptr, 10) : std::random_device{}();
    std::printf("power-loss file system tests: seed %llu (DB_UTILS_POWERCUT_SEED=%llu repeats it)\n",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

// A descriptor closed at scope end.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void ApplyWrite(std::string& content, off_t offset, const std::string& bytes) {
  std::size_t end = static_cast<std::size_t>(offset) + bytes.size();
  if (content.size() < end) content.resize(end, '\0');
  content.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
}

bool WriteAt(int fd, const std::string& bytes, off_t offset) {
  return ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

class PowerLossFsTest : public ::testing::Test {
 protected:
  void SetUp() override { POWERCUT_REQUIRE_FUSE(); }

  void MountWith(NameMode names) {
    fs::create_directories(backing_);
    fs::create_directories(mount_);
    std::string why;
    ASSERT_TRUE(fs_.Mount({backing_, mount_, names}, &why)) << why;
  }

  // Declared first, so destroyed after the file system has unmounted.
  db_test::TempDir dir_;
  fs::path backing_ = dir_.path() / "disk";
  fs::path mount_ = dir_.path() / "mnt";
  PowerLossFs fs_;
};

TEST_F(PowerLossFsTest, UnsyncedDataIsReadBackButReachesTheBackingFileOnlyWithASync) {
  MountWith(NameMode::kAtOnce);
  Fd fd(::open((mount_ / "f").c_str(), O_RDWR | O_CREAT, 0644));
  ASSERT_GE(fd.get(), 0) << std::strerror(errno);
  ASSERT_TRUE(WriteAt(fd.get(), "hello, disk", 0));
  EXPECT_EQ(db_test::ReadWholeFile(mount_ / "f"), "hello, disk");
  EXPECT_EQ(fs::file_size(mount_ / "f"), 11u);
  EXPECT_TRUE(fs::exists(backing_ / "f")) << "names reach the backing folder at once";
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "f"), "");

  // fdatasync is a sync as well; closing is not.
  ASSERT_TRUE(WriteAt(fd.get(), "HELLO", 0));
  ASSERT_EQ(::fdatasync(fd.get()), 0);
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "f"), "HELLO, disk");
  ASSERT_TRUE(WriteAt(fd.get(), "!", 11));
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "f"), "HELLO, disk");
}

// What a cut leaves of a file's unsynced writes: none of them (drop), or the
// first few in order with the last perhaps stopped at a sector boundary (torn).
TEST_F(PowerLossFsTest, ACutLeavesThePrefixOfTheUnsyncedWritesItsModeAllows) {
  struct Case {
    CutMode mode;
    int tries;
  };
  const Case cases[] = {{CutMode::kDrop, 3}, {CutMode::kTorn, 12}};
  std::uint64_t seed = FirstSeed();
  std::size_t tornSeen = 0;
  for (const Case& c : cases) {
    for (int t = 0; t < c.tries; ++t, ++seed) {
      SCOPED_TRACE(std::string(CutModeName(c.mode)) + ", seed " + std::to_string(seed));
      fs::remove_all(backing_);
      MountWith(NameMode::kAtOnce);
      std::mt19937_64 random(seed);
      const std::string base(1000 + random() % 3000, 'b');
      std::vector<std::pair<off_t, std::string>> writes;
      {
        Fd fd(::open((mount_ / "f").c_str(), O_RDWR | O_CREAT, 0644));
        ASSERT_GE(fd.get(), 0);
        ASSERT_TRUE(WriteAt(fd.get(), base, 0));
        ASSERT_EQ(::fsync(fd.get()), 0);
        for (int i = 0; i < 8; ++i) {
          off_t offset = static_cast<off_t>(random() % 6000);
          std::string bytes(1 + random() % 3000, static_cast<char>('0' + i));
          ASSERT_TRUE(WriteAt(fd.get(), bytes, offset));
          writes.emplace_back(offset, bytes);
        }
      }
      CutSummary cut = fs_.Cut(c.mode, seed);
      ASSERT_TRUE(fs_.Unmount());
      EXPECT_EQ(cut.files, 1u);
      EXPECT_EQ(cut.changes, writes.size());
      if (c.mode == CutMode::kDrop) {
        EXPECT_EQ(cut.applied, 0u);
        EXPECT_EQ(db_test::ReadWholeFile(backing_ / "f"), base);
        continue;
      }
      // The first applied-1 writes whole, then the last applied one whole or
      // cut at a 512-byte boundary inside it.
      ASSERT_LE(cut.applied, writes.size());
      std::string expected = base;
      for (std::size_t i = 0; i + 1 < cut.applied; ++i) ApplyWrite(expected, writes[i].first, writes[i].second);
      const std::string got = db_test::ReadWholeFile(backing_ / "f");
      if (cut.applied == 0) {
        EXPECT_EQ(got, base);
        continue;
      }
      const auto& [offset, bytes] = writes[cut.applied - 1];
      std::vector<std::size_t> lengths;
      if (cut.tornWrites == 0) {
        lengths.push_back(bytes.size());
      } else {
        for (std::size_t n = 1; n < bytes.size(); ++n) {
          if ((static_cast<std::size_t>(offset) + n) % 512 == 0) lengths.push_back(n);
        }
        ++tornSeen;
      }
      bool matched = false;
      for (std::size_t n : lengths) {
        std::string candidate = expected;
        ApplyWrite(candidate, offset, bytes.substr(0, n));
        matched = matched || got == candidate;
      }
      EXPECT_TRUE(matched) << "applied " << cut.applied << " of " << writes.size()
                           << (cut.tornWrites != 0 ? " (torn)" : "")
                           << ": the backing file is no prefix of the writes";
    }
  }
  std::printf("torn cuts that stopped inside a write: %zu\n", tornSeen);
}

TEST_F(PowerLossFsTest, TruncateAndFallocateAreUnsyncedChangesToo) {
  MountWith(NameMode::kAtOnce);
  const std::string base(10000, 'x');
  {
    Fd fd(::open((mount_ / "f").c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_GE(fd.get(), 0);
    ASSERT_TRUE(WriteAt(fd.get(), base, 0));
    ASSERT_EQ(::fsync(fd.get()), 0);
    ASSERT_EQ(::ftruncate(fd.get(), 100), 0);
    ASSERT_EQ(::fallocate(fd.get(), 0, 0, 20000), 0);
  }
  EXPECT_EQ(fs::file_size(mount_ / "f"), 20000u);
  EXPECT_EQ(db_test::ReadWholeFile(mount_ / "f"), std::string(100, 'x') + std::string(19900, '\0'));
  // O_TRUNC at open is one more.
  { Fd fd(::open((mount_ / "f").c_str(), O_RDWR | O_TRUNC)); }
  EXPECT_EQ(fs::file_size(mount_ / "f"), 0u);
  EXPECT_EQ(fs::file_size(backing_ / "f"), 10000u);

  fs_.Cut(CutMode::kDrop, FirstSeed());
  ASSERT_TRUE(fs_.Unmount());
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "f"), base);
}

// The classic hazard a power cut shows and a kill does not: a file renamed
// into place before its content was synced is there, but empty.
TEST_F(PowerLossFsTest, UnsyncedDataFollowsItsFileThroughARename) {
  MountWith(NameMode::kAtOnce);
  {
    Fd fd(::open((mount_ / ".tmp").c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_GE(fd.get(), 0);
    ASSERT_TRUE(WriteAt(fd.get(), "content", 0));
  }
  ASSERT_EQ(std::rename((mount_ / ".tmp").c_str(), (mount_ / "placed").c_str()), 0);
  EXPECT_EQ(db_test::ReadWholeFile(mount_ / "placed"), "content");
  fs_.Cut(CutMode::kDrop, FirstSeed());
  ASSERT_TRUE(fs_.Unmount());
  EXPECT_TRUE(fs::exists(backing_ / "placed"));
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "placed"), "");
}

TEST_F(PowerLossFsTest, AfterACutEveryCallFailsWithEio) {
  MountWith(NameMode::kAtOnce);
  fs::create_directories(mount_ / "dir");
  Fd open(::open((mount_ / "dir" / "f").c_str(), O_RDWR | O_CREAT, 0644));
  ASSERT_GE(open.get(), 0);
  ASSERT_TRUE(WriteAt(open.get(), "data", 0));
  fs_.Cut(CutMode::kTorn, FirstSeed());
  ASSERT_TRUE(fs_.IsCut());

  const fs::path f = mount_ / "dir" / "f";
  struct Call {
    const char* name;
    std::function<int()> run;  // -1 with errno on failure
  };
  const Call calls[] = {
      {"stat", [&] { struct stat st; return ::stat(f.c_str(), &st); }},
      {"open", [&] { int fd = ::open(f.c_str(), O_RDONLY); if (fd >= 0) ::close(fd); return fd; }},
      {"create", [&] { int fd = ::open((mount_ / "new").c_str(), O_RDWR | O_CREAT, 0644); if (fd >= 0) ::close(fd); return fd; }},
      {"read on an open file", [&] { char b[4]; return static_cast<int>(::pread(open.get(), b, 4, 0)); }},
      {"write on an open file", [&] { return WriteAt(open.get(), "x", 0) ? 0 : -1; }},
      {"fsync", [&] { return ::fsync(open.get()); }},
      {"mkdir", [&] { return ::mkdir((mount_ / "d2").c_str(), 0755); }},
      {"rename", [&] { return std::rename(f.c_str(), (mount_ / "g").c_str()); }},
      {"unlink", [&] { return ::unlink(f.c_str()); }},
  };
  for (const Call& call : calls) {
    errno = 0;
    EXPECT_EQ(call.run(), -1) << call.name << " succeeded after the cut";
    EXPECT_EQ(errno, EIO) << call.name << ": " << std::strerror(errno);
  }
}

TEST_F(PowerLossFsTest, AnArmedCutFiresInsideTheNthMutatingCallOnItsPaths) {
  struct Case {
    const char* name;
    std::uint64_t nth;
    std::vector<std::string> paths;
    bool syncsOnly;
    std::string writes;    // the file each write goes to, in order; upper case: an fsync of it
    std::size_t failsAt;   // the first write that fails with EIO
    std::size_t pending;   // unsynced changes the cut found
  };
  const Case cases[] = {
      {"any call", 3, {}, false, "aaaa", 2, 2},
      {"calls on b only", 2, {"/b"}, false, "aabab", 4, 4},
      {"syncs of b only", 1, {"/b"}, true, "bAbB", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backing_);
    MountWith(NameMode::kAtOnce);
    {
      Fd a(::open((mount_ / "a").c_str(), O_RDWR | O_CREAT, 0644));
      Fd b(::open((mount_ / "b").c_str(), O_RDWR | O_CREAT, 0644));
      ASSERT_GE(a.get(), 0);
      ASSERT_GE(b.get(), 0);
      fs_.CutAtOperation(c.nth, CutMode::kDrop, FirstSeed(), c.paths, c.syncsOnly);
      for (std::size_t i = 0; i < c.writes.size(); ++i) {
        errno = 0;
        const char f = c.writes[i];
        const int fd = (f == 'a' || f == 'A') ? a.get() : b.get();
        bool written = std::isupper(static_cast<unsigned char>(f)) ? ::fsync(fd) == 0
                                                                   : WriteAt(fd, "x", static_cast<off_t>(i));
        EXPECT_EQ(written, i < c.failsAt) << "call " << i;
        if (i >= c.failsAt) {
          EXPECT_EQ(errno, EIO) << "call " << i;
        }
      }
    }
    EXPECT_TRUE(fs_.WaitForCut(10s));
    ASSERT_TRUE(fs_.LastCut().has_value());
    EXPECT_EQ(fs_.LastCut()->changes, c.pending);
    ASSERT_TRUE(fs_.Unmount());
  }
}

// SQLite maps its -shm files shared; every process on the mount must see
// the others' stores at once. The writer is a separate program with its own
// mapping.
TEST_F(PowerLossFsTest, SharedMemoryFilesAreMappedCoherentlyAcrossProcesses) {
  MountWith(NameMode::kAtOnce);
  const fs::path shm = mount_ / "db-shm";
  Fd fd(::open(shm.c_str(), O_RDWR | O_CREAT, 0644));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::ftruncate(fd.get(), 32768), 0);
  void* map = ::mmap(nullptr, 32768, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
  auto* words = static_cast<volatile std::uint32_t*>(map);
  words[10] = 1;

  pid_t child = ::fork();
  if (child == 0) {
    execl(POWERCUT_TOOL_PATH, POWERCUT_TOOL_PATH, "map-and-store", shm.c_str(), "100", "3735928559",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(words[100], 3735928559u) << "the other process's store is not in this mapping";
  ::munmap(map, 32768);
  // Out of the unsynced model: the bytes are on the backing file without a sync.
  EXPECT_EQ(fs::file_size(backing_ / "db-shm"), 32768u);
}

TEST_F(PowerLossFsTest, InTheStricterNameModeNewNamesNeedTheirFolderSynced) {
  MountWith(NameMode::kWhenFolderSynced);
  fs::create_directories(mount_ / "kept");
  {
    Fd root(::open(mount_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::fsync(root.get()), 0);
  }
  auto place = [](const fs::path& folder, const std::string& content, bool syncFolder) {
    Fd fd(::open((folder / ".tmp").c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_GE(fd.get(), 0);
    ASSERT_TRUE(WriteAt(fd.get(), content, 0));
    ASSERT_EQ(::fsync(fd.get()), 0);
    ASSERT_EQ(std::rename((folder / ".tmp").c_str(), (folder / "file").c_str()), 0);
    if (syncFolder) {
      Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_EQ(::fsync(dir.get()), 0);
    }
  };
  place(mount_ / "kept", "v1", true);
  place(mount_ / "kept", "v2", false);  // replaces v1, folder not synced
  fs::create_directories(mount_ / "new");
  place(mount_ / "new", "inside", true);  // synced inside, but "new" itself is not

  CutSummary cut = fs_.Cut(CutMode::kDrop, FirstSeed());
  ASSERT_TRUE(fs_.Unmount());
  EXPECT_EQ(db_test::ReadWholeFile(backing_ / "kept" / "file"), "v1") << "an unsynced rename stayed";
  // Its new content went back to the temporary name, which was no more
  // durable than the rename.
  EXPECT_FALSE(fs::exists(backing_ / "kept" / ".tmp"));
  EXPECT_FALSE(fs::exists(backing_ / "new")) << "a folder in no synced folder stayed";
  EXPECT_GE(cut.namesTakenBack, 3u);
}

// Several clients at once, then a cut in the middle of them: every file's
// synced content is whole on the backing folder.
TEST_F(PowerLossFsTest, SyncedContentSurvivesACutAmidConcurrentClients) {
  MountWith(NameMode::kAtOnce);
  constexpr int kThreads = 6;
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> synced(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path p = mount_ / ("f" + std::to_string(t));
      Fd fd(::open(p.c_str(), O_RDWR | O_CREAT, 0644));
      if (fd.get() < 0) return;
      for (int round = 1; !stop.load(); ++round) {
        std::string block(4096, static_cast<char>('a' + round % 26));
        for (int i = 0; i < 4; ++i) {
          if (!WriteAt(fd.get(), block, static_cast<off_t>(i) * 4096)) return;
        }
        char check[4096];
        if (::pread(fd.get(), check, sizeof check, 8192) != 4096 || check[0] != block[0]) return;
        if (::fsync(fd.get()) != 0) return;
        synced[t].store(round);
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + 20s;
  auto progressed = [&] {
    for (auto& s : synced) {
      if (s.load() < 20) return false;
    }
    return true;
  };
  while (!progressed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(progressed()) << "the clients made no progress";
  fs_.Cut(CutMode::kTorn, FirstSeed());
  stop.store(true);
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(fs_.Unmount());
  for (int t = 0; t < kThreads; ++t) {
    const std::string content = db_test::ReadWholeFile(backing_ / ("f" + std::to_string(t)));
    ASSERT_EQ(content.size(), 4u * 4096) << "file " << t;
    // The last synced round's letter, with a prefix (in whole sectors) of
    // the next round's writes over it: never anything else.
    const int round = synced[t].load();
    const char last = static_cast<char>('a' + round % 26);
    const char next = static_cast<char>('a' + (round + 1) % 26);
    std::size_t m = 0;
    while (m < content.size() && content[m] == next) ++m;
    EXPECT_EQ(m % 512, 0u) << "file " << t;
    EXPECT_EQ(content.find_first_not_of(last, m), std::string::npos)
        << "file " << t << " holds bytes of neither round " << round << " nor the next";
  }
}

// ---- the proof: raw SQLite in WAL mode ----------------------------------

struct ProofResult {
  int acknowledged = 0;
  int found = 0;
  std::string integrity;
};

std::string Integrity(sqlite3* db) {
  std::string out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

class SqliteProofTest : public PowerLossFsTest {
 protected:
  // A WAL database made on the backing folder (durable), then commits one
  // row per transaction through the mount at the given level, then a cut.
  ProofResult Run(const char* synchronous, CutMode mode, std::uint64_t seed) {
    ProofResult r;
    fs::remove_all(backing_);
    fs::create_directories(backing_);
    const std::string schema = "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);";
    {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open((backing_ / "proof.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    MountWith(NameMode::kAtOnce);
    std::mt19937_64 random(seed);
    const int commits = 400 + static_cast<int>(random() % 1200);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((mount_ / "proof.db").c_str(), &db), SQLITE_OK);
    const std::string pragma = std::string("PRAGMA synchronous=") + synchronous + ";";
    EXPECT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
    const std::string value(200, 'v');
    for (int id = 1; id <= commits; ++id) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) == SQLITE_DONE) r.acknowledged = id;
      sqlite3_reset(insert);
    }
    // The power goes while the connection is open, as it would in a host.
    fs_.Cut(mode, seed);
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    EXPECT_TRUE(fs_.Unmount());

    sqlite3* after = nullptr;
    if (sqlite3_open((backing_ / "proof.db").c_str(), &after) == SQLITE_OK) {
      r.integrity = Integrity(after);
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(after, "SELECT count(*) FROM t WHERE id <= ?", -1, &count, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(count, 1, r.acknowledged);
        if (sqlite3_step(count) == SQLITE_ROW) r.found = sqlite3_column_int(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(after);
    return r;
  }
};

TEST_F(SqliteProofTest, WalLosesAcknowledgedCommitsBelowFullAndNeverAtFull) {
  struct Level {
    const char* synchronous;
    int triesWithLoss = 0;
    int tries = 0;
  };
  Level levels[] = {{"OFF"}, {"NORMAL"}, {"FULL"}};
  const CutMode modes[] = {CutMode::kDrop, CutMode::kTorn, CutMode::kDrop, CutMode::kTorn,
                           CutMode::kDrop, CutMode::kTorn};
  std::uint64_t seed = FirstSeed();
  for (Level& level : levels) {
    for (CutMode mode : modes) {
      SCOPED_TRACE(std::string(level.synchronous) + ", " + CutModeName(mode) + ", seed " +
                   std::to_string(seed));
      ProofResult r = Run(level.synchronous, mode, seed++);
      if (HasFatalFailure()) return;
      ASSERT_GT(r.acknowledged, 0) << "no commit was acknowledged";
      const int lost = r.acknowledged - r.found;
      ++level.tries;
      level.triesWithLoss += lost > 0;
      std::printf("synchronous %-6s %s: %d acknowledged, %d lost, integrity %s\n", level.synchronous,
                  CutModeName(mode), r.acknowledged, lost, r.integrity.c_str());
      if (std::strcmp(level.synchronous, "FULL") == 0) {
        EXPECT_EQ(lost, 0) << "acknowledged commits lost at FULL";
      }
      if (std::strcmp(level.synchronous, "OFF") != 0) {
        EXPECT_EQ(r.integrity, "ok");
      }
      if (std::strcmp(level.synchronous, "OFF") == 0 && mode == CutMode::kDrop) {
        EXPECT_GT(lost, 0) << "nothing was lost at OFF: the cut simulates no power loss";
      }
    }
  }
  EXPECT_GT(2 * levels[1].triesWithLoss, levels[1].tries)
      << "NORMAL lost acknowledged commits in only " << levels[1].triesWithLoss << " of "
      << levels[1].tries << " tries";
  EXPECT_EQ(levels[2].triesWithLoss, 0);
}

// A server that dies leaves a dead mount behind (its clients' calls fail);
// the next mount of any test clears it.
TEST(PowerLossFsStale, AMountWhoseServerDiedIsCleanedUp) {
  POWERCUT_REQUIRE_FUSE();
  db_test::TempDir dir;
  fs::create_directories(dir.path() / "disk");
  fs::create_directories(dir.path() / "mnt");
  const std::string mountpoint = (dir.path() / "mnt").string();
  auto mounted = [&] {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" " + mountpoint + " ") != std::string::npos) return true;
    }
    return false;
  };
  PowerLossFs fs;
  std::string why;
  ASSERT_TRUE(fs.Mount({dir.path() / "disk", dir.path() / "mnt", NameMode::kAtOnce}, &why)) << why;
  ASSERT_TRUE(mounted());
  ASSERT_EQ(::kill(fs.ServerPid(), SIGKILL), 0);
  // Any test process that mounts cleans stale mounts first, so one running
  // beside this test may clean this one as soon as the server is gone.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::kill(fs.ServerPid(), 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    ::waitpid(fs.ServerPid(), &status, WNOHANG);
    std::this_thread::sleep_for(1ms);
  }
  CleanStaleMounts();
  EXPECT_FALSE(mounted()) << "the dead mount is still there";
  EXPECT_FALSE(fs::exists(dir.path() / "mnt" / "anything"));  // answers, does not hang
  fs.Unmount();  // the server is gone: nothing left to do, and no hang
}

}  // namespace
}  // namespace powercut
