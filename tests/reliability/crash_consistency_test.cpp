// Crash consistency: a host process that logs from several threads and
// inserts accounts and bookmarks is killed with SIGKILL at random moments,
// again and again on the same data directory. After every kill:
//   - every database file passes PRAGMA integrity_check;
//   - every forced log row, account and bookmark that the host saw
//     committed (the call had returned 1) is in its database;
//   - every key file is exactly 256 bytes and decodes under its stamp;
//   - files that are neither databases, side files nor key files are listed
//     (the write-aside temporaries a kill can leave; they are hidden names
//     that no store reads as data).
// Finally a new process starts the library on the same directory and its
// rows follow the old ones in today's day file.
//
// DB_UTILS_CRASH_KILLS sets the number of kills (default 24).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "reliability_support.h"
#include "temp_dir.h"

namespace reliability {
namespace {

struct Committed {
  std::set<long long> forced;
  std::map<long long, long long> accounts;  // seq -> usKey
  std::set<long long> bookmarks;
};

Committed ParseReports(const std::vector<std::string>& lines) {
  Committed c;
  for (const std::string& line : lines) {
    long long a = 0;
    long long b = 0;
    if (std::sscanf(line.c_str(), "F %lld", &a) == 1) c.forced.insert(a);
    else if (std::sscanf(line.c_str(), "U %lld %lld", &a, &b) == 2) c.accounts[a] = b;
    else if (std::sscanf(line.c_str(), "M %lld", &a) == 1) c.bookmarks.insert(a);
  }
  return c;
}

// The sequence numbers after prefix in the first column of the query.
std::set<long long> SeqsWithPrefix(const std::vector<std::string>& values, const std::string& prefix) {
  std::set<long long> out;
  for (const std::string& v : values) {
    if (v.compare(0, prefix.size(), prefix) == 0) out.insert(std::atoll(v.c_str() + prefix.size()));
  }
  return out;
}

// The seed of the kill delays: DB_UTILS_CRASH_SEED when set (to repeat a
// run), else a fresh one; printed either way.
unsigned CrashSeed() {
  if (const char* v = std::getenv("DB_UTILS_CRASH_SEED")) {
    return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
  }
  return std::random_device{}();
}

class CrashConsistencyTest : public ::testing::Test {
 protected:
  CrashConsistencyTest()
      : data_(dir_.path() / "data"),
        trace_("DB_UTILS_TRACE", "off"),  // a full ring traces a line per item
        master_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "data" / "master.key").string()) {}

  // The day files of the Log folder (the template left out).
  std::vector<fs::path> DayFiles() {
    std::vector<fs::path> days;
    for (const fs::path& db : DatabaseFiles(data_ / "Log")) {
      if (db.filename() != "log.mdb") days.push_back(db);
    }
    return days;
  }
  std::vector<std::string> LogNotes(const std::string& pattern) {
    std::vector<std::string> all;
    for (const fs::path& db : DayFiles()) {
      auto notes = QueryColumn(db, "SELECT logNote FROM Log_Table WHERE logNote LIKE '" + pattern + "'");
      all.insert(all.end(), notes.begin(), notes.end());
    }
    return all;
  }

  db_test::TempDir dir_;
  fs::path data_;
  db_test::ScopedEnv trace_;
  db_test::ScopedEnv master_;
};

TEST_F(CrashConsistencyTest, CommittedRecordsSurviveSigkill) {
  const int kills = EnvCount("DB_UTILS_CRASH_KILLS", 24);
  const unsigned seed = CrashSeed();
  std::printf("crash seed: %u (DB_UTILS_CRASH_SEED=%u repeats the kill delays)\n", seed, seed);
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("DB_UTILS_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  long long forcedTotal = 0;
  long long accountsTotal = 0;
  long long bookmarksTotal = 0;
  std::set<std::string> strays;
  std::ostringstream figures;

  for (int run = 1; run <= kills; ++run) {
    const std::string tag = std::to_string(run);
    ChildProcess child(CRASH_HOST_PATH, {"flood", data_.string(), tag});
    ASSERT_TRUE(child.started());
    // Every fourth kill lands inside the start (template copies, the master
    // key, the administrator); the others while all threads are busy.
    int delayMs;
    if (run % 4 == 1) {
      delayMs = std::uniform_int_distribution<int>(0, 40)(random);
    } else {
      std::string line;
      ASSERT_TRUE(child.ReadLine(&line, 20000)) << "run " << run << ": the host did not start";
      ASSERT_EQ(line.rfind("ready", 0), 0u) << line;
      delayMs = std::uniform_int_distribution<int>(30, 400)(random);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    child.Kill(SIGKILL);
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "run " << run << ": the host ended before the kill, status " << status;
    Committed c = ParseReports(child.DrainLines());

    for (const fs::path& db : DatabaseFiles(data_)) {
      EXPECT_EQ(IntegrityCheck(db), "ok") << "run " << run << ": " << db;
    }
    std::set<long long> forcedFound = SeqsWithPrefix(LogNotes("k" + tag + " forced %"), "k" + tag + " forced ");
    long long forcedLost = 0;
    for (long long seq : c.forced) forcedLost += forcedFound.count(seq) == 0;
    EXPECT_EQ(forcedLost, 0) << "run " << run << ": forced rows reported written but missing";

    long long accountsLost = 0;
    if (!c.accounts.empty()) {
      auto users = QueryColumn(data_ / "user.mdb", "SELECT usUser || ' ' || usKey FROM User_Table WHERE usUser LIKE 'k" + tag + "u%'");
      std::map<long long, long long> stored;
      for (const std::string& u : users) {
        long long seq = 0;
        long long key = 0;
        if (std::sscanf(u.c_str() + tag.size() + 2, "%lld %lld", &seq, &key) == 2) stored[seq] = key;
      }
      for (const auto& [seq, key] : c.accounts) {
        auto it = stored.find(seq);
        if (it == stored.end() || it->second != key) {
          ++accountsLost;
          continue;
        }
        const std::string name = KeyFileName(key);
        std::string password;
        EXPECT_TRUE(DecodeKeyFile(data_ / "Key" / name, key, &password)) << name;
        EXPECT_EQ(password, "pw" + std::to_string(seq));
      }
    }
    EXPECT_EQ(accountsLost, 0) << "run " << run << ": accounts reported inserted but missing";

    long long bookmarksLost = 0;
    if (!c.bookmarks.empty()) {
      std::set<long long> found = SeqsWithPrefix(
          QueryColumn(data_ / "mark.mdb", "SELECT bmName FROM Bookmark_Table WHERE bmName LIKE 'k" + tag + "m%'"),
          "k" + tag + "m");
      for (long long seq : c.bookmarks) bookmarksLost += found.count(seq) == 0;
    }
    EXPECT_EQ(bookmarksLost, 0) << "run " << run << ": bookmarks reported inserted but missing";

    std::error_code ec;
    int keyFiles = 0;
    for (const auto& entry : fs::directory_iterator(data_ / "Key", ec)) {
      if (entry.path().extension() != ".dat") continue;
      ++keyFiles;
      EXPECT_EQ(CheckKeyFile(entry.path()), "") << "run " << run;
    }
    std::vector<fs::path> left = StrayFiles(data_);
    for (const fs::path& p : left) strays.insert(fs::relative(p, data_).string());

    forcedTotal += static_cast<long long>(c.forced.size());
    accountsTotal += static_cast<long long>(c.accounts.size());
    bookmarksTotal += static_cast<long long>(c.bookmarks.size());
    figures << "kill " << run << " after " << delayMs << " ms" << (run % 4 == 1 ? " (in start)" : "")
            << ": forced " << c.forced.size() << "/" << c.forced.size() - static_cast<size_t>(forcedLost)
            << ", accounts " << c.accounts.size() << "/" << c.accounts.size() - static_cast<size_t>(accountsLost)
            << ", bookmarks " << c.bookmarks.size() << "/" << c.bookmarks.size() - static_cast<size_t>(bookmarksLost)
            << " survived, key files " << keyFiles << ", stray files " << left.size() << "\n";
    if (HasFatalFailure()) return;
  }

  // A new process carries on after the last kill: each of its rows follows
  // the old rows of the day file it lands in (the files are not chosen by
  // a date read here, which could differ from the host's around midnight).
  std::map<fs::path, long long> lastBefore;
  for (const fs::path& day : DayFiles()) {
    auto last = QueryColumn(day, "SELECT coalesce(max(logNo), 0) FROM Log_Table");
    lastBefore[day] = last.empty() ? 0 : std::atoll(last[0].c_str());
  }
  const std::string tag = std::to_string(kills + 1);
  {
    ChildProcess child(CRASH_HOST_PATH, {"append", data_.string(), tag});
    ASSERT_TRUE(child.started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 30000));
    EXPECT_EQ(line, "done 1");
    int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::size_t restartedRows = 0;
  for (const fs::path& day : DayFiles()) {
    auto rows = QueryColumn(day, "SELECT logNo FROM Log_Table WHERE logNote LIKE 'k" + tag + " %'");
    for (const std::string& no : rows) EXPECT_GT(std::atoll(no.c_str()), lastBefore[day]) << day;
    restartedRows += rows.size();
    EXPECT_EQ(IntegrityCheck(day), "ok") << day;
  }
  EXPECT_EQ(restartedRows, 2u) << "the restarted host's queued and forced rows";

  auto admins = QueryColumn(data_ / "user.mdb", "SELECT count(*) FROM User_Table WHERE usUser = 'admin'");
  std::string strayList;
  for (const std::string& s : strays) strayList += " " + s;
  std::printf("%s", figures.str().c_str());
  std::printf("crash summary: %d kills; committed and survived: forced rows %lld, accounts %lld, "
              "bookmarks %lld; lost 0 unless reported above; administrator rows %s; files left "
              "besides databases, side files and key files:%s\n",
              kills, forcedTotal, accountsTotal, bookmarksTotal,
              admins.empty() ? "?" : admins[0].c_str(), strayList.empty() ? " none" : strayList.c_str());
  RecordProperty("kills", kills);
  RecordProperty("forced_rows", static_cast<int>(forcedTotal));
  RecordProperty("accounts", static_cast<int>(accountsTotal));
  RecordProperty("bookmarks", static_cast<int>(bookmarksTotal));
}

}  // namespace
}  // namespace reliability
