// Power cuts under the library: a host process (powercut_host) works on a
// data folder and a master key file that live on the power-loss file
// system (the templates do not), and the power is cut at seeded moments,
// again and again, in both modes. After each cut, on the backing folder (the
// disk as the power came back):
//   - PRAGMA integrity_check is ok on every database;
//   - every forced row that returned 1 is there;
//   - every log row that a search delivered is there, with its note;
//   - every account insert and password change that returned 1 is there,
//     its key file decodes to that password, and a login with it works;
//   - deleted accounts and bookmarks stay deleted (a deleted account's old
//     password no longer logs in), inserted bookmarks are there;
//   - every row of an old-format file being migrated is somewhere, and
//     after the restart has migrated again, in the day files at most once;
//   - a new folder holds either no user.mdb or one with exactly one
//     administrator whose key file decodes to the initial password;
//   - a new _db_utils_Init on the folder returns 1 and logging goes on, and
//     on a new folder the administrator logs in with the initial password.
// A call in flight at the cut may have happened or not; either is accepted.
//
// The moments: inside a first start (_db_utils_Init on an empty folder),
// soon after one, inside a later start, while everything is busy, inside
// the template copy of a new day file, inside account writes, inside
// account provisioning and inside a migration. Names reach the disk only
// with their folder's sync.
//
// DB_UTILS_POWERCUT_CUTS sets the number of cuts (default 32),
// DB_UTILS_POWERCUT_SEED the seed (printed either way), and
// DB_UTILS_POWERCUT_SYNCHRONOUS the driver's synchronous level for the run
// (default: the shipped setting), e.g. NORMAL to watch what it loses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuse_required.h"
#include "driver_setting.h"
#include "local_time.h"
#include "platform/sibling_temp_file.h"
#include "user/admin_password.h"
#include "power_loss_fs.h"
#include "reliability_support.h"
#include "temp_dir.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;
using reliability::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kMigratedRows = 3000;
constexpr auto kStartDeadline = std::chrono::seconds(60);
constexpr auto kCutDeadline = std::chrono::seconds(20);

long long EnvNumber(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoll(v) : fallback;
}

// ---- the moments ------------------------------------------------------------

enum class Moment {
  kFirstStart,    // inside _db_utils_Init on an empty folder
  kNewFolder,     // while busy, soon after a first start
  kStart,         // inside _db_utils_Init on an existing folder
  kBusy,          // while busy
  kNewDay,        // inside the template copy of a new day file
  kAccounts,      // inside account writes
  kProvisioning,  // inside the first start's template copies and administrator
  kMigration,     // inside _db_utils_Update
};

const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kFirstStart: return "first start";
    case Moment::kNewFolder: return "new folder";
    case Moment::kStart: return "start";
    case Moment::kBusy: return "busy";
    case Moment::kNewDay: return "new day file";
    case Moment::kAccounts: return "account writes";
    case Moment::kProvisioning: return "provisioning";
    case Moment::kMigration: return "migration";
  }
  return "?";
}

// An odd length, so that the alternating modes meet every moment in both.
constexpr Moment kSchedule[] = {Moment::kFirstStart, Moment::kBusy,      Moment::kStart,
                                Moment::kNewDay,     Moment::kAccounts,  Moment::kNewFolder,
                                Moment::kProvisioning, Moment::kMigration, Moment::kBusy,
                                Moment::kNewFolder,  Moment::kBusy};

bool NeedsNewFolder(Moment m) {
  return m == Moment::kFirstStart || m == Moment::kNewFolder || m == Moment::kProvisioning;
}

// ---- what the host reported -------------------------------------------------

struct Trail {
  bool inserted = false;  // acknowledged
  bool deleted = false;   // acknowledged
  long long key = 0;
  std::string password;   // the acknowledged one
  char pending = 0;       // 'I', 'U' or 'D' begun and not acknowledged
  std::string pendingPassword;
};

struct Reports {
  int year = 0, month = 0, day = 0;
  bool ready = false;
  bool initFailed = false;
  std::set<long long> forced;
  std::map<long long, std::string> searched;  // logNo -> note
  std::map<long long, Trail> accounts;
  std::map<long long, Trail> bookmarks;
};

Reports Parse(const std::vector<std::string>& lines) {
  Reports r;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    long long seq = 0;
    if (tag == "D") {
      in >> r.year >> r.month >> r.day;
    } else if (tag == "ready") {
      r.ready = true;
    } else if (tag == "init") {
      r.initFailed = true;
    } else if (tag == "F" && in >> seq) {
      r.forced.insert(seq);
    } else if (tag == "S" && in >> seq) {
      std::string note;
      std::getline(in, note);
      if (!note.empty() && note[0] == ' ') note.erase(0, 1);
      r.searched[seq] = note;
    } else if ((tag == "UA" || tag == "MA") && in >> seq) {
      Trail& t = (tag == "UA" ? r.accounts : r.bookmarks)[seq];
      std::string op;
      in >> op >> t.pendingPassword;
      t.pending = op.empty() ? '?' : op[0];
    } else if ((tag == "UI" || tag == "UU") && in >> seq) {
      Trail& t = r.accounts[seq];
      in >> t.key;
      t.inserted = true;
      t.password = t.pendingPassword;
      t.pending = 0;
    } else if ((tag == "UD" || tag == "MD") && in >> seq) {
      Trail& t = (tag == "UD" ? r.accounts : r.bookmarks)[seq];
      t.deleted = true;
      t.pending = 0;
    } else if (tag == "MI" && in >> seq) {
      Trail& t = r.bookmarks[seq];
      t.inserted = true;
      t.pending = 0;
    }
  }
  return r;
}

// Lines of a child, collected by a thread of their own as they come, each
// with its arrival time, so that the pipe never fills.
class LineCollector {
 public:
  explicit LineCollector(ChildProcess& child)
      : child_(child), thread_([this] {
          std::string line;
          for (;;) {
            if (child_.ReadLine(&line, 100)) {
              std::lock_guard<std::mutex> lock(mutex_);
              lines_.push_back({Clock::now(), line});
              continue;
            }
            if (done_.load()) return;  // the child has ended: its pipe is drained
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~LineCollector() { Finish(); }

  // Waits for a line starting with one of the prefixes; false at the deadline.
  bool WaitFor(std::initializer_list<const char*> prefixes, Clock::time_point deadline,
               const std::function<bool()>& stopEarly = {}) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [when, line] : lines_) {
          for (const char* p : prefixes) {
            if (line.rfind(p, 0) == 0) return true;
          }
        }
      }
      if (Clock::now() >= deadline || (stopEarly && stopEarly())) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // When the first line with this prefix arrived (max() when none did).
  Clock::time_point ArrivalOf(const char* prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [when, line] : lines_) {
      if (line.rfind(prefix, 0) == 0) return when;
    }
    return Clock::time_point::max();
  }

  // Every line, once the child has ended and its pipe is drained.
  std::vector<std::string> Finish() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : lines_) out.push_back(entry.second);
    return out;
  }

 private:
  ChildProcess& child_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  std::thread thread_;
};

// ---- what one round found ------------------------------------------------

struct Findings {
  long long forced = 0, searchRows = 0, accounts = 0, accountsDeleted = 0, bookmarks = 0,
            bookmarksDeleted = 0, migratedRows = 0, logins = 0, databases = 0;
  long long lost = 0, damaged = 0, strays = 0;
  // What was lost or damaged, by kind: how many, and the first few named.
  std::map<std::string, std::pair<long long, std::vector<std::string>>> problems;

  void Lost(const std::string& kind, const std::string& what) {
    ++lost;
    Note("lost " + kind, what);
  }
  void Damaged(const std::string& kind, const std::string& what) {
    ++damaged;
    Note("damaged " + kind, what);
  }
  std::string Describe() const {
    std::string out;
    for (const auto& [kind, entry] : problems) {
      out += "\n  " + kind + ": " + std::to_string(entry.first);
      for (const std::string& what : entry.second) out += "\n    " + what;
      if (entry.first > static_cast<long long>(entry.second.size())) out += "\n    ...";
    }
    return out;
  }

 private:
  void Note(const std::string& kind, const std::string& what) {
    auto& entry = problems[kind];
    ++entry.first;
    if (entry.second.size() < 5) entry.second.push_back(what);
  }
};

std::string DayFileName(int year, int month, int day) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.mdb", year, month, day);
  return name;
}

// ---- the test ----------------------------------------------------------------

class LibraryPowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    POWERCUT_REQUIRE_FUSE();
    seed_ = static_cast<std::uint64_t>(EnvNumber("DB_UTILS_POWERCUT_SEED", std::random_device{}()));
    cuts_ = static_cast<int>(std::max(1LL, EnvNumber("DB_UTILS_POWERCUT_CUTS", 32)));
    std::printf("power cut: seed %llu, %d cuts (DB_UTILS_POWERCUT_SEED=%llu DB_UTILS_POWERCUT_CUTS=%d "
                "repeats it)\n",
                static_cast<unsigned long long>(seed_), cuts_, static_cast<unsigned long long>(seed_),
                cuts_);
    fs::create_directories(mount_);
    PinSynchronousLevel();
  }

  // A private driver registration with another synchronous level, when asked.
  void PinSynchronousLevel() {
    const char* level = std::getenv("DB_UTILS_POWERCUT_SYNCHRONOUS");
    if (level == nullptr || *level == '\0') return;
    driver_.emplace("Synchronous", level);
    std::printf("power cut: driver synchronous level %s for this run\n", level);
  }

  fs::path Data() const { return disk_ / "data"; }
  fs::path MasterKey(const fs::path& root) const { return root / "secrets" / "master.key"; }

  // A host process with the data folder under root.
  std::unique_ptr<ChildProcess> StartHost(const fs::path& root, const std::vector<std::string>& args,
                                          const std::string& trace) {
    db_test::ScopedEnv data("DB_UTILS_DATA_DIR", (root / "data").string());
    db_test::ScopedEnv key("DB_UTILS_MASTER_KEY_FILE", MasterKey(root).string());
    db_test::ScopedEnv traceTo("DB_UTILS_TRACE", (dir_.path() / trace).string());
    return std::make_unique<ChildProcess>(POWERCUT_HOST_PATH, args);
  }

  bool MountDisk(std::string* why) {
    return fs_.Mount({disk_, mount_, NameMode::kWhenFolderSynced}, why);
  }

  // Ends a host: SIGKILL, and if even that waits on the mount, the mount's
  // connection is aborted.
  void EndHost(ChildProcess& child) {
    child.Kill(SIGKILL);
    int status = 0;
    if (!child.WaitFor(10000, &status)) {
      ADD_FAILURE() << "the host did not end after SIGKILL; aborting the mount";
      fs_.Unmount();
      child.WaitFor(10000, &status);
    }
  }

  // The mutating calls a start makes: on an empty folder, then on the
  // same folder again; the range in which start cuts are placed.
  void Calibrate() {
    disk_ = dir_.path() / "calibration";
    fs::create_directories(disk_);
    for (long long* ops : {&firstStartOps_, &startOps_}) {
      std::string why;
      ASSERT_TRUE(MountDisk(&why)) << why;
      const std::uint64_t before = fs_.MutatingOperations();
      auto child = StartHost(mount_, {"work", "c"}, "trace-calibration.txt");
      ASSERT_TRUE(child->started());
      LineCollector lines(*child);
      ASSERT_TRUE(lines.WaitFor({"ready", "init"}, Clock::now() + kStartDeadline)) << "no start";
      *ops = static_cast<long long>(fs_.MutatingOperations() - before);
      EndHost(*child);
      lines.Finish();
      ASSERT_TRUE(fs_.Unmount());
    }
    std::printf("power cut: a first start makes %lld mutating calls, a later start %lld\n",
                firstStartOps_, startOps_);
  }

  // An old-format file in the backing folder's Log/, with rows of today.
  void PlantOldFormatFile(const std::string& run) {
    const fs::path log = Data() / "Log";
    fs::create_directories(log);
    const fs::path old = log / "log_01.mdb";
    fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", old, fs::copy_options::overwrite_existing);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long long stamp = db_test::StampOfLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::ostringstream sql;
    sql << "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        << kMigratedRows << ") INSERT INTO Log_Table (logTime, logType, logNote) SELECT " << stamp
        << " + i, 1, 'mig" << run << " ' || i FROM n; COMMIT;";
    std::string error;
    ASSERT_TRUE(reliability::Exec(old, sql.str(), &error)) << error;
  }

  // After the restart migrated again what the cut interrupted: no row of
  // the old file is in the day files twice.
  void CheckMigratedOnce(const std::string& run, Findings& f) {
    std::map<std::string, int> copies;
    for (const fs::path& db : reliability::DatabaseFiles(Data() / "Log")) {
      const std::string name = db.filename().string();
      if (name == "log.mdb" || name.rfind("log_", 0) == 0 ||
          db.parent_path().filename() == "unmigrated") {
        continue;  // the template, the old file itself, kept copies
      }
      for (const std::string& note : reliability::QueryColumn(
               db, "SELECT logNote FROM Log_Table WHERE logNote LIKE 'mig" + run + " %'")) {
        ++copies[note];
      }
    }
    for (const auto& [note, n] : copies) {
      if (n > 1) f.Damaged("old-format rows copied twice", note + ": " + std::to_string(n) + " times");
    }
  }

  std::vector<std::string> Notes(const std::string& pattern, bool withUnmigrated) {
    std::vector<std::string> all;
    for (const fs::path& db : reliability::DatabaseFiles(Data() / "Log")) {
      if (db.filename() == "log.mdb") continue;
      if (!withUnmigrated && db.parent_path().filename() == "unmigrated") continue;
      auto notes = reliability::QueryColumn(db, "SELECT logNote FROM Log_Table WHERE logNote LIKE '" +
                                                    pattern + "'");
      all.insert(all.end(), notes.begin(), notes.end());
    }
    return all;
  }

  void CheckAccounts(const std::string& run, const Reports& r, Findings& f,
                     std::vector<std::pair<std::string, std::string>>& logins,
                     std::vector<int>& expected) {
    if (r.accounts.empty()) return;
    std::map<long long, std::vector<long long>> rows;  // seq -> usKey of each row
    const std::string prefix = "r" + run + "u";
    for (const std::string& v : reliability::QueryColumn(
             Data() / "user.mdb", "SELECT usUser || ' ' || usKey FROM User_Table WHERE usUser LIKE '" +
                                      prefix + "%'")) {
      long long seq = 0;
      long long key = 0;
      if (std::sscanf(v.c_str() + prefix.size(), "%lld %lld", &seq, &key) == 2) rows[seq].push_back(key);
    }
    for (const auto& [seq, t] : r.accounts) {
      const std::string user = prefix + std::to_string(seq);
      auto it = rows.find(seq);
      const bool present = it != rows.end();
      if (present && it->second.size() > 1) {
        f.Damaged("accounts", user + " has " + std::to_string(it->second.size()) + " rows");
        continue;
      }
      const long long key = present ? it->second[0] : 0;
      // The state the acknowledged calls left, else the one the call in
      // flight would have left.
      const bool ackPresent = t.inserted && !t.deleted;
      std::string password;
      if (present == ackPresent && (!present || key == t.key)) {
        password = t.password;
      } else if (t.pending == 'I' && present && !t.inserted) {
        password = t.pendingPassword;
      } else if (t.pending == 'U' && present && key != t.key) {
        password = t.pendingPassword;
      } else if (t.pending == 'D' && !present) {
        password.clear();
      } else {
        f.Lost("accounts", user + (t.deleted   ? ": delete acknowledged, row back"
                                   : !present  ? ": insert acknowledged, row missing"
                                               : ": password change acknowledged, row holds an older one"));
        continue;
      }
      if (t.inserted) ++f.accounts;
      if (t.deleted) ++f.accountsDeleted;
      if (present) {
        std::string decoded;
        if (!reliability::DecodeKeyFile(Data() / "Key" / reliability::KeyFileName(key), key, &decoded)) {
          f.Damaged("key files", user + ": does not decode");
        } else if (decoded != password) {
          f.Damaged("key files", user + ": holds another password");
        } else {
          logins.emplace_back(user, password);
          expected.push_back(1);
        }
      } else if (t.inserted) {
        // Deleted for good: its last password must not log in again.
        logins.emplace_back(user, t.password);
        expected.push_back(0);
      }
    }
  }

  void CheckBookmarks(const std::string& run, const Reports& r, Findings& f) {
    if (r.bookmarks.empty()) return;
    std::map<long long, int> rows;
    const std::string prefix = "r" + run + "m";
    for (const std::string& v : reliability::QueryColumn(
             Data() / "mark.mdb",
             "SELECT bmName FROM Bookmark_Table WHERE bmName LIKE '" + prefix + "%'")) {
      ++rows[std::atoll(v.c_str() + prefix.size())];
    }
    for (const auto& [seq, t] : r.bookmarks) {
      const std::string name = prefix + std::to_string(seq);
      const int count = rows.count(seq) ? rows[seq] : 0;
      if (count > 1) f.Damaged("bookmarks", name + " has " + std::to_string(count) + " rows");
      if (t.inserted && !t.deleted && count == 0 && t.pending != 'D') {
        f.Lost("bookmarks", name + ": insert acknowledged, row missing");
      }
      if (t.deleted && count != 0) f.Lost("bookmarks", name + ": delete acknowledged, row back");
      if (t.inserted) ++f.bookmarks;
      if (t.deleted) ++f.bookmarksDeleted;
    }
  }

  // Everything the disk must hold after the cut.
  Findings Check(const std::string& run, const Reports& r, bool migrated) {
    Findings f;
    for (const fs::path& db : reliability::DatabaseFiles(Data())) {
      ++f.databases;
      std::string integrity = reliability::IntegrityCheck(db);
      if (integrity != "ok") f.Damaged("databases", fs::relative(db, Data()).string() + ": " + integrity);
    }

    std::set<long long> forced;
    const std::string forcedPrefix = "r" + run + " forced ";
    for (const std::string& note : Notes(forcedPrefix + "%", false)) {
      forced.insert(std::atoll(note.c_str() + forcedPrefix.size()));
    }
    for (long long seq : r.forced) {
      if (!forced.count(seq)) f.Lost("forced rows", "r" + run + " forced " + std::to_string(seq));
    }
    f.forced = static_cast<long long>(r.forced.size());

    if (!r.searched.empty()) {
      std::map<long long, std::string> stored;
      for (const std::string& v :
           reliability::QueryColumn(Data() / "Log" / DayFileName(r.year, r.month, r.day),
                                    "SELECT logNo || ' ' || logNote FROM Log_Table")) {
        std::size_t space = v.find(' ');
        if (space != std::string::npos) stored[std::atoll(v.c_str())] = v.substr(space + 1);
      }
      for (const auto& [logNo, note] : r.searched) {
        auto it = stored.find(logNo);
        if (it == stored.end() || it->second != note) {
          f.Lost("log rows a search delivered", "logNo " + std::to_string(logNo) + " \"" + note + "\"");
        }
      }
      f.searchRows = static_cast<long long>(r.searched.size());
    }

    if (migrated) {
      std::set<long long> found;
      const std::string migPrefix = "mig" + run + " ";
      for (const std::string& note : Notes(migPrefix + "%", true)) {
        found.insert(std::atoll(note.c_str() + migPrefix.size()));
      }
      for (long long i = 1; i <= kMigratedRows; ++i) {
        if (!found.count(i)) f.Lost("old-format rows", migPrefix + std::to_string(i));
      }
      f.migratedRows = kMigratedRows;
    }
    CheckBookmarks(run, r, f);
    // Besides the databases, their side files, key files and the master key
    // only what an interrupted write aside leaves may be there.
    for (const fs::path& stray : reliability::StrayFiles(disk_)) {
      if (db_utils::platform::IsSiblingTempName(stray.filename().string())) {
        ++f.strays;
      } else {
        f.Damaged("unknown files", fs::relative(stray, disk_).string());
      }
    }
    return f;
  }

  // A user.mdb of a new folder holds exactly one administrator, whose key
  // file decodes to the initial password.
  void CheckAdministrator(Findings& f) {
    const auto keys = reliability::QueryColumn(Data() / "user.mdb",
                                               "SELECT usKey FROM User_Table WHERE usUser = 'admin'");
    if (keys.size() != 1) {
      f.Lost("administrators", "user.mdb holds " + std::to_string(keys.size()) + " administrators");
      return;
    }
    const long long key = std::atoll(keys[0].c_str());
    char initial[64];
    db_utils::AdminInitialPassword(initial);
    std::string decoded;
    if (!reliability::DecodeKeyFile(Data() / "Key" / reliability::KeyFileName(key), key, &decoded) ||
        decoded != initial) {
      f.Lost("administrators", "the administrator's key file does not hold the initial password");
    }
  }

  // A start on the disk as the power came back: it must start, log, and
  // answer each login as expected.
  void Recover(const std::string& run, const std::vector<std::pair<std::string, std::string>>& logins,
               const std::vector<int>& expected, Findings& f, const std::string& where) {
    const fs::path file = dir_.path() / ("logins-" + run + ".txt");
    {
      std::ofstream out(file);
      for (const auto& [user, password] : logins) out << user << " " << password << "\n";
    }
    auto child = StartHost(disk_, {"recover", run, file.string()}, "trace-recover-" + run + ".txt");
    ASSERT_TRUE(child->started());
    LineCollector lines(*child);
    const bool done = lines.WaitFor({"done", "init"}, Clock::now() + kStartDeadline);
    int status = 0;
    if (!child->WaitFor(done ? 30000 : 0, &status)) EndHost(*child);
    std::vector<std::string> got = lines.Finish();
    ASSERT_TRUE(done) << where << ": the start after the cut did not finish";
    std::map<std::string, int> answered;
    bool started = false, loggedOn = false, forcedOk = false;
    for (const std::string& line : got) {
      char user[80];
      int result = 0;
      if (line == "ready") started = true;
      if (line == "logged 1") loggedOn = true;
      if (line == "forced 1") forcedOk = true;
      if (std::sscanf(line.c_str(), "login %79s %d", user, &result) == 2) answered[user] = result;
    }
    std::string said;
    for (const std::string& line : got) said += "\n    " + line;
    EXPECT_TRUE(started) << where << ": _db_utils_Init did not return 1 after the cut" << said;
    EXPECT_TRUE(forcedOk) << where << ": a forced write after the cut did not return 1" << said;
    EXPECT_TRUE(loggedOn) << where << ": a queued row after the cut never reached today's file";
    for (std::size_t i = 0; i < logins.size(); ++i) {
      const std::string& user = logins[i].first;
      if (answered.count(user) == 0 || answered[user] != expected[i]) {
        f.Lost("logins", user + (user == "admin"  ? ": the new folder's administrator cannot log in"
                                 : expected[i] ? ": its acknowledged password fails"
                                               : ": still logs in after its acknowledged delete"));
      }
    }
    f.logins = static_cast<long long>(logins.size());
  }

  // The disk as the cut left it, before the start after the cut changes it.
  void SnapshotBeforeRecovery() {
    std::error_code ec;
    fs::remove_all(dir_.path() / "snapshot", ec);
    fs::copy(disk_, dir_.path() / "snapshot", fs::copy_options::recursive, ec);
  }

  // The first failed cut's disk (as the cut left it, and after the start
  // that followed) and traces are copied out of the temporary folder, which
  // goes at the end, for a look.
  void KeepForInspection(const std::string& run) {
    if (kept_) return;
    kept_ = true;
    const fs::path keep = fs::temp_directory_path() /
                          ("powercut-failure-" + std::to_string(seed_) + "-cut" + run);
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::create_directories(keep, ec);
    fs::copy(dir_.path() / "snapshot", keep / "disk-after-the-cut", fs::copy_options::recursive, ec);
    fs::copy(disk_, keep / "disk", fs::copy_options::recursive, ec);
    for (const auto& entry : fs::directory_iterator(dir_.path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find("-" + run + ".txt") != std::string::npos) fs::copy(entry.path(), keep / name, ec);
    }
    std::printf("power cut: the disk after cut %s and its traces are kept in %s\n", run.c_str(),
                keep.c_str());
  }

  db_test::TempDir dir_;  // first: removed after the mount is gone
  fs::path mount_ = dir_.path() / "mnt";
  fs::path disk_;
  std::optional<db_test::ScopedDriverSetting> driver_;
  PowerLossFs fs_;
  std::uint64_t seed_ = 0;
  int cuts_ = 0;
  long long firstStartOps_ = 0;
  long long startOps_ = 0;
  bool kept_ = false;
};

TEST_F(LibraryPowerCutTest, NothingAcknowledgedIsLostAndEveryFileStillOpens) {
  Calibrate();
  if (HasFatalFailure()) return;

  Findings total;
  std::map<std::string, int> moments;
  int drops = 0, torn = 0, inMoment = 0, restarts = 0, newFolders = 0, placedBeforeRestart = 0;
  const auto began = Clock::now();
  for (int cut = 1; cut <= cuts_; ++cut) {
    const Moment moment = kSchedule[(cut - 1) % std::size(kSchedule)];
    const CutMode mode = cut % 2 == 1 ? CutMode::kDrop : CutMode::kTorn;
    const std::uint64_t seed = seed_ + static_cast<std::uint64_t>(cut);
    const std::string run = std::to_string(cut);
    std::mt19937_64 random(seed);
    std::ostringstream whereText;
    whereText << "cut " << cut << " (" << MomentName(moment) << ", " << CutModeName(mode) << ", seed "
              << seed_ << ")";
    const std::string where = whereText.str();
    auto uniform = [&random](long long lo, long long hi) {
      return std::uniform_int_distribution<long long>(lo, std::max(lo, hi))(random);
    };

    if (cut == 1 || NeedsNewFolder(moment)) {
      disk_ = dir_.path() / ("disk" + run);
      fs::create_directories(disk_);
    }
    std::vector<std::string> args = {"work", run};
    std::string newDay;
    if (moment == Moment::kMigration) {
      PlantOldFormatFile(run);
      if (HasFatalFailure()) return;
      args.push_back("migrate");
    }
    if (moment == Moment::kNewDay) {
      // A day of the coming months that has no file yet, less than a year
      // ahead: creating a day file deletes the file of the same date one
      // year earlier, which for a year ahead is today's.
      using namespace std::chrono;
      const year_month_day date{floor<days>(system_clock::now()) + days(20 + cut % 300)};
      const int y = static_cast<int>(date.year());
      const int m = static_cast<int>(static_cast<unsigned>(date.month()));
      const int d = static_cast<int>(static_cast<unsigned>(date.day()));
      newDay = DayFileName(y, m, d).substr(0, 10);
      args.push_back("newday");
      args.push_back(std::to_string(db_test::StampOfLocal(y, m, d)));
    }

    std::string why;
    ASSERT_TRUE(MountDisk(&why)) << where << ": " << why;
    switch (moment) {
      case Moment::kFirstStart: fs_.CutAtOperation(uniform(1, firstStartOps_), mode, seed); break;
      case Moment::kStart: fs_.CutAtOperation(uniform(1, startOps_), mode, seed); break;
      case Moment::kProvisioning:
        // "user.mdb" also names the first start's copy aside of it.
        fs_.CutAtOperation(uniform(1, 40), mode, seed, {"user.mdb", "/Key", "/secrets"});
        break;
      case Moment::kNewDay: fs_.CutAtOperation(uniform(1, 8), mode, seed, {newDay}); break;
      case Moment::kAccounts: fs_.CutAtOperation(uniform(1, 100), mode, seed, {"/Key/"}); break;
      case Moment::kMigration: fs_.CutAtOperation(uniform(1, 300), mode, seed, {"/Log/"}); break;
      case Moment::kBusy:
      case Moment::kNewFolder: break;
    }
    auto child = StartHost(mount_, args, "trace-" + run + ".txt");
    ASSERT_TRUE(child->started());
    LineCollector lines(*child);
    bool ready = lines.WaitFor({"ready", "init"}, Clock::now() + kStartDeadline,
                               [this] { return fs_.IsCut(); });
    if ((moment == Moment::kBusy || moment == Moment::kNewFolder) && ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(uniform(50, 800)));
      fs_.Cut(mode, seed);
    }
    bool late = !fs_.WaitForCut(kCutDeadline);
    if (late) fs_.Cut(mode, seed);  // the armed call never came: cut now
    const auto cutAt = Clock::now();
    EndHost(*child);
    Reports reports = Parse(lines.Finish());
    const CutSummary summary = fs_.LastCut().value_or(CutSummary{});
    ASSERT_TRUE(fs_.Unmount()) << where << ": the mount did not come down";

    // Where the cut landed: before the start returned, or before the
    // migration or the new day's first item was through.
    bool landed = false;
    switch (moment) {
      case Moment::kFirstStart:
      case Moment::kStart:
      case Moment::kProvisioning: landed = lines.ArrivalOf("ready") > cutAt || !reports.ready; break;
      case Moment::kMigration: landed = lines.ArrivalOf("migrated") > cutAt; break;
      default: landed = !late;
    }
    inMoment += landed;

    db_test::ScopedEnv key("DB_UTILS_MASTER_KEY_FILE", MasterKey(disk_).string());
    Findings f = Check(run, reports, moment == Moment::kMigration);
    std::vector<std::pair<std::string, std::string>> logins;
    std::vector<int> expected;
    CheckAccounts(run, reports, f, logins, expected);
    // A cut inside a first start leaves either no user.mdb (the next start
    // provisions) or one with its administrator; either way the
    // administrator logs in after the restart.
    const bool newFolder = cut == 1 || NeedsNewFolder(moment);
    if (newFolder) {
      ++newFolders;
      if (fs::exists(Data() / "user.mdb")) {
        ++placedBeforeRestart;
        CheckAdministrator(f);
      }
      char password[64];
      db_utils::AdminInitialPassword(password);
      logins.emplace_back("admin", password);
      expected.push_back(1);
    }
    SnapshotBeforeRecovery();
    Recover(run, logins, expected, f, where);
    if (HasFatalFailure()) return;
    if (moment == Moment::kMigration) CheckMigratedOnce(run, f);
    ++restarts;
    if (newFolder) CheckAdministrator(f);

    EXPECT_EQ(f.lost, 0) << where << ": lost " << f.lost << f.Describe();
    EXPECT_EQ(f.damaged, 0) << where << ": damaged " << f.damaged << f.Describe();
    if (HasFailure()) KeepForInspection(run);
    std::printf("cut %2d %-14s %s%s%s: forced %lld, search rows %lld, accounts %lld (%lld deleted), "
                "bookmarks %lld (%lld deleted)%s, logins %lld; lost %lld, damaged %lld; %s\n",
                cut, MomentName(moment), CutModeName(mode), landed ? "" : " (after it)",
                late ? " (late)" : "", f.forced, f.searchRows, f.accounts, f.accountsDeleted,
                f.bookmarks, f.bookmarksDeleted,
                f.migratedRows ? (", migrated rows " + std::to_string(f.migratedRows)).c_str() : "",
                f.logins, f.lost, f.damaged, summary.ToString().c_str());

    ++moments[MomentName(moment)];
    (mode == CutMode::kDrop ? drops : torn) += 1;
    total.forced += f.forced;
    total.searchRows += f.searchRows;
    total.accounts += f.accounts;
    total.accountsDeleted += f.accountsDeleted;
    total.bookmarks += f.bookmarks;
    total.bookmarksDeleted += f.bookmarksDeleted;
    total.migratedRows += f.migratedRows;
    total.logins += f.logins;
    total.databases += f.databases;
    total.lost += f.lost;
    total.damaged += f.damaged;
    total.strays += f.strays;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::string momentList;
  for (const auto& [name, n] : moments) momentList += " " + name + " " + std::to_string(n) + ",";
  std::printf("power cut summary: %d cuts (drop %d, torn %d; %d inside their moment;%s), seed %llu, "
              "%.0f s; checked: forced rows %lld, searched log rows %lld, accounts %lld (%lld deleted), "
              "bookmarks %lld (%lld deleted), migrated rows %lld, logins %lld, databases %lld; "
              "restarts that worked %d; lost %lld; damaged files %lld; temporaries left by a cut %lld; "
              "new folders %d (user.mdb left by the cut in %d, each with its administrator; the "
              "administrator logs in after every restart)\n",
              cuts_, drops, torn, inMoment, momentList.c_str(), static_cast<unsigned long long>(seed_),
              seconds, total.forced, total.searchRows, total.accounts, total.accountsDeleted,
              total.bookmarks, total.bookmarksDeleted, total.migratedRows, total.logins,
              total.databases, restarts, total.lost, total.damaged, total.strays, newFolders,
              placedBeforeRestart);
  RecordProperty("cuts", cuts_);
  RecordProperty("lost", static_cast<int>(total.lost));
  RecordProperty("damaged", static_cast<int>(total.damaged));
}

}  // namespace
}  // namespace powercut
