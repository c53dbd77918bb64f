// Several host processes starting at the same moment on one new data
// folder: each start finds user.mdb and mark.mdb missing and puts the
// templates in place. Exactly one copy of each lands; every other process
// uses the file it finds; only the process that placed user.mdb provisions
// the administrator. Each host then adds a bookmark and an account of its
// own. So after every round the folder holds one administrator, every
// host's account and bookmark (no copy replaced a file in use), one key
// file per account that decodes to its password, and every call succeeded.
//
// The processes wait at a gate (a file the test holds an exclusive lock on)
// and are let go together; DB_UTILS_RACE_ROUNDS sets the number of rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "temp_dir.h"

namespace reliability {
namespace {

constexpr int kHosts = 6;

class FirstStartRace : public ::testing::Test {
 protected:
  FirstStartRace()
      : trace_("DB_UTILS_TRACE", "off"),
        master_("DB_UTILS_MASTER_KEY_FILE", (dir_.path() / "master.key").string()) {}

  // The key files of the data folder.
  std::vector<fs::path> KeyFiles(const fs::path& data) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "Key", ec)) files.push_back(e.path());
    return files;
  }

  static fs::path KeyFileOf(const fs::path& data, int64_t stamp) {
    return data / "Key" / KeyFileName(stamp);
  }

  db_test::TempDir dir_;
  db_test::ScopedEnv trace_;
  db_test::ScopedEnv master_;
};

TEST_F(FirstStartRace, OneAdministratorAndNoFileReplaced) {
  const fs::path gatePath = dir_.path() / "gate";
  { std::ofstream(gatePath) << ""; }
  for (int round = 1; round <= EnvCount("DB_UTILS_RACE_ROUNDS", 20); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path data = dir_.path() / ("data" + std::to_string(round));

    int gate = ::open(gatePath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (int i = 0; i < kHosts; ++i) {
      hosts.push_back(std::make_unique<ChildProcess>(
          CRASH_HOST_PATH, std::vector<std::string>{"start", data.string(), gatePath.string()}));
      ASSERT_TRUE(hosts.back()->started());
    }
    for (auto& host : hosts) {
      std::string line;
      ASSERT_TRUE(host->ReadLine(&line, 20000)) << "a host did not reach the gate";
      ASSERT_EQ(line, "waiting 0");
    }
    ::flock(gate, LOCK_UN);  // all go
    ::close(gate);
    std::map<std::string, std::string> passwords;  // user id -> password
    for (auto& host : hosts) {
      std::string line;
      EXPECT_TRUE(host->ReadLine(&line, 60000)) << "a host did not report its start";
      EXPECT_EQ(line, "init 1 mark 1 user 1");
      int status = host->Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      passwords["host" + std::to_string(host->pid())] = "pw" + std::to_string(host->pid());
    }
    passwords["admin"] = "tolbe";

    auto admins = QueryColumn(data / "user.mdb", "SELECT usNo FROM User_Table WHERE usUser = 'admin'");
    EXPECT_EQ(admins.size(), 1u) << "administrators provisioned";
    std::map<std::string, std::string> stored;  // user id -> password of its key file
    for (const std::string& row : QueryColumn(data / "user.mdb",
                                              "SELECT usUser || ' ' || usKey FROM User_Table")) {
      const std::string user = row.substr(0, row.find(' '));
      const int64_t stamp = std::stoll(row.substr(row.find(' ') + 1));
      std::string password;
      EXPECT_TRUE(DecodeKeyFile(KeyFileOf(data, stamp), stamp, &password)) << user;
      stored[user] = password;
    }
    EXPECT_EQ(stored, passwords);
    EXPECT_EQ(KeyFiles(data).size(), passwords.size());
    auto marks = QueryColumn(data / "mark.mdb", "SELECT bmName FROM Bookmark_Table ORDER BY bmName");
    std::vector<std::string> expectedMarks;
    for (auto& host : hosts) expectedMarks.push_back("host" + std::to_string(host->pid()));
    std::sort(expectedMarks.begin(), expectedMarks.end());
    EXPECT_EQ(marks, expectedMarks);
    for (const fs::path& db : DatabaseFiles(data)) EXPECT_EQ(IntegrityCheck(db), "ok") << db;
    EXPECT_TRUE(StrayFiles(data).empty()) << StrayFiles(data).front();
    if (HasFailure()) return;
  }
  std::printf("first start race: %d rounds of %d hosts started at once; each round one "
              "administrator and every host's account and bookmark\n",
              EnvCount("DB_UTILS_RACE_ROUNDS", 20), kHosts);
}

}  // namespace
}  // namespace reliability
