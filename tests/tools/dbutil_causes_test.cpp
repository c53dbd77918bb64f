// Every cause that keeps a command from its work is named as what it is,
// with the fix for that cause and never the advice to delete a sound
// account: the same folder seen as root and as an unprivileged user, on a
// read-only mount and on a full file system, under a wrong, malformed or
// missing master key, without the ODBC driver, with a database locked. One
// row per cause and command: the cause named, the advice given, the exit
// code, and what must be left as it was.
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;

enum class As { kRoot, kNobody };

// The folder a row's command runs on, with what the row set up around it.
struct Scene {
  fs::path data;                   // given with --data-dir
  fs::path home;                   // the fixture's data folder
  db_test::TempDir scratch;        // keys, copies, settings
  std::vector<std::unique_ptr<db_test::ScopedEnv>> settings;
  std::unique_ptr<ReadOnlyView> readOnly;
  std::string skip;                // why the row cannot run here
  sqlite3* holder = nullptr;       // a connection that holds a lock
  ~Scene() {
    if (holder != nullptr) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    if (!fullMount.empty()) umount2(fullMount.c_str(), MNT_DETACH);
  }
  void Set(const char* name, const std::string& value) {
    settings.push_back(std::make_unique<db_test::ScopedEnv>(name, value));
  }
  fs::path fullMount;
};

struct Row {
  const char* name;
  std::function<void(Scene&)> arrange;
  std::vector<std::string> args;  // "@" at the start stands for the scene's scratch folder
  std::string input;
  As as = As::kRoot;
  int code = 0;
  std::vector<std::string> told;  // each in stdout or stderr
  bool advisesDelete = false;     // only for a key file shown damaged
  std::vector<std::string> notTold = {};
  std::function<void(Scene&, const Result&)> after = nullptr;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// The user.mdb rows, read as SQLite reads them.
int64_t AccountRows(const fs::path& data) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  const std::string uri = "file:" + (data / "user.mdb").string() + "?mode=ro";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM User_Table", -1, &count, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// The key file of the account with this user id.
fs::path KeyFileOf(const fs::path& data, const std::string& user) {
  sqlite3* db = nullptr;
  fs::path file;
  const std::string uri = "file:" + (data / "user.mdb").string() + "?mode=ro";
  sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT usKey FROM User_Table WHERE usUser = ?1", -1, &select,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(select, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW) {
      char name[32];
      std::snprintf(name, sizeof name, "%016llX.dat",
                    static_cast<unsigned long long>(sqlite3_column_int64(select, 0)));
      file = data / "Key" / name;
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return file;
}

void NeedRoot(Scene& scene, const char* why) {
  if (geteuid() != 0) scene.skip = std::string("needs root: ") + why;
}

void ReadOnlyMount(Scene& scene) {
  NeedRoot(scene, "a read-only bind mount");
  if (!scene.skip.empty()) return;
  scene.readOnly = std::make_unique<ReadOnlyView>(scene.home);
  if (!scene.readOnly->ok()) {
    scene.skip = scene.readOnly->why();
    return;
  }
  scene.data = scene.readOnly->path();
}

// A small tmpfs in this test's own mount namespace, filled to the last
// page; with a copy of the data folder on it when asked.
void FullFileSystem(Scene& scene, bool dataOnIt) {
  NeedRoot(scene, "mounting a small tmpfs");
  if (!scene.skip.empty()) return;
  if (!OwnMountNamespace(scene.skip)) return;
  const fs::path mount = scene.scratch.path() / "full";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
    scene.skip = std::string("no tmpfs: ") + std::strerror(errno);
    return;
  }
  scene.fullMount = mount;
  if (dataOnIt) {
    fs::copy(scene.home, mount / "data", fs::copy_options::recursive);
    scene.data = mount / "data";
  }
  std::ofstream fill(mount / "fill", std::ios::binary);
  const std::string block(4096, 'x');
  while (fill.write(block.data(), block.size())) {
  }
}

void MasterKeyOf(Scene& scene, const std::string& bytes) {
  const fs::path key = scene.scratch.path() / "master.key";
  if (!bytes.empty()) db_test::WriteWholeFile(key, bytes);
  scene.Set("DB_UTILS_MASTER_KEY_FILE", key.string());
}

std::string RandomKey() {
  std::string key(32, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(key.data(), 32);
  return key;
}

// The driver's registration as an odbcinst.ini in the scratch folder:
// the build's own with one line changed, or none.
void DriverSettings(Scene& scene, const std::string& from, const std::string& to) {
  const fs::path etc = scene.scratch.path() / "etc";
  fs::create_directories(etc);
  std::string ini = db_test::ReadWholeFile(db_test::BuildDir() / "etc" / "odbcinst.ini");
  if (from.empty()) {
    ini.clear();
  } else {
    const size_t at = ini.find(from);
    if (at == std::string::npos) {
      scene.skip = "the build's odbcinst.ini has no " + from;
      return;
    }
    const size_t end = ini.find('\n', at);
    ini.replace(at, end - at, to);
  }
  db_test::WriteWholeFile(etc / "odbcinst.ini", ini);
  scene.Set("ODBCSYSINI", etc.string());
  scene.Set("HOME", scene.scratch.str());  // no user odbcinst.ini either
}

void EveryoneMayRead(Scene& scene) {
  for (const auto& entry : fs::recursive_directory_iterator(scene.home)) {
    fs::permissions(entry.path(),
                    entry.is_directory() ? fs::perms::all & ~fs::perms::others_write &
                                               ~fs::perms::group_write
                                         : fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
  }
}

// The copy's folder for a user who may write only there.
void ScratchForNobody(Scene& scene) {
  if (::chown(scene.scratch.path().c_str(), 65534, 65534) != 0) scene.skip = "cannot chown";
}

void AbsentAfter(const char* relative, Scene& scene) {
  EXPECT_FALSE(fs::exists(scene.scratch.path() / relative)) << relative;
  for (const auto& entry : fs::directory_iterator(scene.scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
        << entry.path();
  }
}

const std::string kNoKey = "there is no master key at ";

const Row kRows[] = {
    // The same folder as root and as user nobody, to whom Key/ is private.
    {"check as root", nullptr, {"check"}, "", As::kRoot, 0, {": 0 problems"}},
    {"check as nobody", nullptr, {"check"}, "", As::kNobody, 1,
     {"user nobody (uid 65534) may not read the key folder",
      "run as a user who may, such as its owner root"},
     false, {"has no key file", "damaged"}},
    {"user list as nobody", nullptr, {"user", "list"}, "", As::kNobody, 0,
     {"may not read the key folder"}, false, {"has no key file"}},
    {"backup as nobody", [](Scene& s) { ScratchForNobody(s); }, {"backup", "@copy"}, "",
     As::kNobody, 1, {"nothing was copied to", "user nobody (uid 65534) may not read"}, false,
     {"databases ("}, [](Scene& s, const Result&) { AbsentAfter("copy", s); }},
    {"backup as nobody of a folder it may read whole",
     [](Scene& s) {
       ScratchForNobody(s);
       EveryoneMayRead(s);
     },
     {"backup", "@copy"}, "", As::kNobody, 0,
     {"copied 5 databases", "and the Key folder (2 key files)", ": 0 problems"}},
    {"check as nobody of a day file kept from it",
     [](Scene& s) {
       EveryoneMayRead(s);
       fs::permissions(s.home / "Log" / "2026-03-01.mdb", fs::perms::owner_read);
     },
     {"check"}, "", As::kNobody, 1,
     {"2026-03-01: user nobody (uid 65534) may not read it", "Permission denied"}, false,
     {"damaged", "empty"}},

    // A read-only mount: the reading commands work, the writing ones say why not.
    {"log write on a read-only mount", [](Scene& s) { ReadOnlyMount(s); },
     {"log", "write", "x"}, "", As::kRoot, 1,
     {"is on a read-only file system (Read-only file system)", "remount it read-write"}},
    {"user add on a read-only mount", [](Scene& s) { ReadOnlyMount(s); },
     {"user", "add", "op2", "--name", "x", "--level", "2", "--password-stdin"}, "pw\n",
     As::kRoot, 1, {"read-only file system"}},
    {"user login with the right password on a read-only mount",
     [](Scene& s) { ReadOnlyMount(s); }, {"user", "login", "op1", "--password-stdin"},
     "op-pw\n", As::kRoot, 1, {"login as op1 failed", "read-only file system"}, false,
     {"no account with this user id and password"}},
    {"mark add on a read-only mount", [](Scene& s) { ReadOnlyMount(s); },
     {"mark", "add", "shift change"}, "", As::kRoot, 1,
     {"adding the bookmark failed", "read-only file system"}},
    {"check on a read-only mount", [](Scene& s) { ReadOnlyMount(s); }, {"check"}, "",
     As::kRoot, 0, {": 0 problems"}},
    {"backup of a read-only mount", [](Scene& s) { ReadOnlyMount(s); }, {"backup", "@copy"},
     "", As::kRoot, 0, {"copied 5 databases", ": 0 problems"}},

    // A full file system.
    {"log write on a full file system", [](Scene& s) { FullFileSystem(s, true); },
     {"log", "write", "x"}, "", As::kRoot, 1,
     {"no space left on the file system of", "No space left on device", "free space there"}},
    {"user add on a full file system", [](Scene& s) { FullFileSystem(s, true); },
     {"user", "add", "op2", "--name", "x", "--level", "2", "--password-stdin"}, "pw\n",
     As::kRoot, 1, {"no space left on the file system of"}},
    {"backup onto a full file system", [](Scene& s) { FullFileSystem(s, false); },
     {"backup", "@full/copy"}, "", As::kRoot, 1, {"nothing was copied to", "no space left"},
     false, {},
     [](Scene& s, const Result&) {
       EXPECT_FALSE(fs::exists(s.scratch.path() / "full" / "copy"));
       for (const auto& entry : fs::directory_iterator(s.scratch.path() / "full")) {
         EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
             << entry.path();
       }
     }},

    // The master key: another one, a malformed one, none where it is looked for.
    {"check under another master key", [](Scene& s) { MasterKeyOf(s, RandomKey()); },
     {"check"}, "", As::kRoot, 1,
     {"no key file decodes under the master key", "point DB_UTILS_MASTER_KEY_FILE at the right "
                                                  "key"}},
    {"check under a malformed master key", [](Scene& s) { MasterKeyOf(s, "0123456789"); },
     {"check"}, "", As::kRoot, 1,
     {"is malformed: it holds 10 bytes where a master key has 32"}, false,
     {"decodes", "damaged"}},
    {"check with the master key missing", [](Scene& s) { MasterKeyOf(s, ""); }, {"check"}, "",
     As::kRoot, 1, {kNoKey, "(named by DB_UTILS_MASTER_KEY_FILE)", "restore it from a backup"}},
    {"user add with the master key missing", [](Scene& s) { MasterKeyOf(s, ""); },
     {"user", "add", "op2", "--name", "x", "--level", "2", "--password-stdin"}, "pw\n",
     As::kRoot, 1,
     {"nothing was changed: " + kNoKey, "(named by DB_UTILS_MASTER_KEY_FILE)",
      "2 accounts in"},
     false, {},
     [](Scene& s, const Result&) {
       EXPECT_FALSE(fs::exists(s.scratch.path() / "master.key")) << "a new key was made";
       EXPECT_EQ(AccountRows(s.home), 2);
     }},
    {"user passwd with the master key missing", [](Scene& s) { MasterKeyOf(s, ""); },
     {"user", "passwd", "2", "--password-stdin"}, "new\n", As::kRoot, 1,
     {"nothing was changed: " + kNoKey}, false, {},
     [](Scene& s, const Result&) {
       EXPECT_FALSE(fs::exists(s.scratch.path() / "master.key"));
     }},
    {"log write with the master key missing", [](Scene& s) { MasterKeyOf(s, ""); },
     {"log", "write", "x"}, "", As::kRoot, 1, {"nothing was changed: " + kNoKey}, false, {},
     [](Scene& s, const Result&) {
       EXPECT_FALSE(fs::exists(s.scratch.path() / "master.key"));
     }},
    {"user login with the master key missing", [](Scene& s) { MasterKeyOf(s, ""); },
     {"user", "login", "op1", "--password-stdin"}, "op-pw\n", As::kRoot, 1, {kNoKey}},

    // A key file damaged under the master key that decodes the other one.
    {"check with one key file damaged",
     [](Scene& s) {
       const fs::path key = KeyFileOf(s.home, "op1");
       std::string bytes = db_test::ReadWholeFile(key);
       bytes[40] = static_cast<char>(bytes[40] ^ 1);
       db_test::WriteWholeFile(key, bytes);
     },
     {"check"}, "", As::kRoot, 1,
     {"account #2 (op1): key file", "is damaged: it does not decode under the master key that "
                                    "decodes the other accounts' key files",
      "dbutil user passwd 2", "dbutil user del 2 --force"},
     true, {"account #1"},
     [](Scene& s, const Result&) {
       // The advice mends it: a new password gives the row a new key file.
       const Result mended = Run({"--data-dir", s.data.string(), "user", "passwd", "2",
                                  "--password-stdin"},
                                 "new-pw\n");
       EXPECT_EQ(mended.code, 0) << mended.err;
       const Result login = Run({"--data-dir", s.data.string(), "user", "login", "op1",
                                 "--password-stdin"},
                                "new-pw\n");
       EXPECT_EQ(login.code, 0) << login.err;
     }},
    {"user login with a wrong password", nullptr, {"user", "login", "op1", "--password-stdin"},
     "op-pX\n", As::kRoot, 1, {"no account with this user id and password"}},

    // The ODBC driver: registered with a library that is not there, or not at all.
    {"log write with the driver not loadable",
     [](Scene& s) { DriverSettings(s, "Driver=", "Driver=/nonexistent/libdb_utils_odbc.so"); },
     {"log", "write", "x"}, "", As::kRoot, 1,
     {"the ODBC driver \"Microsoft Access Driver (*.mdb)\" is not registered with unixODBC, or "
      "cannot be loaded",
      "Driver Manager"},
     false, {"locked"}},
    {"user add without the driver registered", [](Scene& s) { DriverSettings(s, "", ""); },
     {"user", "add", "op2", "--name", "x", "--level", "2", "--password-stdin"}, "pw\n",
     As::kRoot, 1, {"is not registered with unixODBC"}},

    // A lock held past the driver's busy timeout (made short here).
    {"user add with user.mdb locked",
     [](Scene& s) {
       DriverSettings(s, "BusyTimeout=", "BusyTimeout=200");
       ASSERT_EQ(sqlite3_open((s.home / "user.mdb").c_str(), &s.holder), SQLITE_OK);
       ASSERT_EQ(sqlite3_exec(s.holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
     },
     {"user", "add", "op2", "--name", "x", "--level", "2", "--password-stdin"}, "pw\n",
     As::kRoot, 1, {"is locked by another process", "retry"}},
};

class DbutilCausesTest : public DbutilFixture, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    // Two accounts and a day file, as a host leaves them; the key folder
    // private to its owner, as the library makes it.
    fs::permissions(data_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    for (const auto& [user, level, password] :
         {std::tuple{"chief", "1", "chief-pw"}, std::tuple{"op1", "2", "op-pw"}}) {
      const Result added = Dbutil({"user", "add", user, "--name", user, "--level", level,
                                   "--password-stdin"},
                                  std::string(password) + "\n");
      ASSERT_EQ(added.code, 0) << added.err;
    }
    SeedDay(LogDir() / "2026-03-01.mdb", 2026, 3, 1, {{9, 0, 0, 1, "a row"}});
    fs::permissions(data_.path() / "Key", fs::perms::owner_all);
  }
};

TEST_P(DbutilCausesTest, NamesTheCauseAndItsFixOnly) {
  const Row& row = GetParam();
  Scene scene;
  scene.home = data_.path();
  scene.data = data_.path();
  fs::permissions(scene.scratch.path(), fs::perms::owner_all | fs::perms::others_exec |
                                            fs::perms::group_exec);
  if (row.as == As::kNobody && !WhyNotAsNobody().empty()) GTEST_SKIP() << WhyNotAsNobody();
  if (row.arrange) row.arrange(scene);
  if (HasFatalFailure()) return;
  if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;

  std::vector<std::string> args{"--data-dir", scene.data.string()};
  for (const std::string& arg : row.args) {
    args.push_back(arg[0] == '@' ? (scene.scratch.path() / arg.substr(1)).string() : arg);
  }
  const Result result =
      row.as == As::kNobody ? RunAsNobody(args, row.input) : dbutil_test::Run(args, row.input);
  const std::string said = result.out + result.err;
  EXPECT_EQ(result.code, row.code) << said;
  for (const std::string& words : row.told) {
    EXPECT_NE(said.find(words), std::string::npos) << "not told: " << words << "\n" << said;
  }
  for (const std::string& words : row.notTold) {
    EXPECT_EQ(said.find(words), std::string::npos) << "told: " << words << "\n" << said;
  }
  if (!row.advisesDelete) {
    EXPECT_EQ(said.find("user del"), std::string::npos) << said;
    EXPECT_EQ(said.find("delete"), std::string::npos) << said;
  }
  if (row.after) row.after(scene, result);
}

INSTANTIATE_TEST_SUITE_P(Causes, DbutilCausesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// Deleting the last administrator that can log in asks first; without a
// terminal to ask on, only --force goes on. With another administrator
// there is nothing to ask.
class DbutilLastAdministratorTest : public DbutilFixture {
 protected:
  void Add(const char* user, const char* level) {
    const Result added = Dbutil({"user", "add", user, "--name", user, "--level", level,
                                 "--password-stdin"},
                                "pw\n");
    ASSERT_EQ(added.code, 0) << added.err;
  }
};

TEST_F(DbutilLastAdministratorTest, IsDeletedOnlyWhenConfirmed) {
  Add("chief", "1");  // #1
  Add("op1", "2");    // #2
  const Result refused = Dbutil({"user", "del", "1"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("account #1 (chief) is the last administrator that can log in: "
                             "once it is deleted nobody can administer the host"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nothing was deleted"), std::string::npos) << refused.err;
  EXPECT_EQ(AccountRows(data_.path()), 2);

  const Result plain = Dbutil({"user", "del", "2"});  // not an administrator: no question
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err.find("last administrator"), std::string::npos) << plain.err;

  Add("deputy", "1");  // #3
  const Result another = Dbutil({"user", "del", "1"});
  EXPECT_EQ(another.code, 0) << another.err;
  EXPECT_EQ(another.err.find("last administrator"), std::string::npos) << another.err;

  const Result forced = Dbutil({"user", "del", "3", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(forced.err.find("is the last administrator"), std::string::npos) << forced.err;
  EXPECT_EQ(AccountRows(data_.path()), 0);
}

}  // namespace
}  // namespace dbutil_test
