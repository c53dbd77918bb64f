// The store's start (templates and the default administrator) and login,
// end to end through the exports.
#include <fstream>
#include <functional>

#include "user_fixture.h"

namespace user_test {
namespace {

class StartTest : public UserStoreTest {
 protected:
  // A default directory of our own: the build's templates, with user.mdb
  // and Key taken from a data directory prepared through the library.
  fs::path MakeDefaultDirFrom(const fs::path& prepared, bool withKeyFiles = true) {
    fs::path defaults = dir_.path() / "defaults";
    fs::copy(db_test::DefaultDir(), defaults, fs::copy_options::recursive);
    fs::copy_file(prepared / "user.mdb", defaults / "user.mdb",
                  fs::copy_options::overwrite_existing);
    fs::remove_all(defaults / "Key");
    fs::create_directories(defaults / "Key");
    if (withKeyFiles) fs::copy(prepared / "Key", defaults / "Key");
    return defaults;
  }

  std::vector<DB_USER_ITEM> Admins() { return Search("admin", ""); }
};

TEST_F(StartTest, FirstStartCopiesTemplatesAndCreatesTheAdministrator) {
  Init();
  ASSERT_TRUE(fs::exists(data_ / "user.mdb"));
  EXPECT_EQ(fs::status(KeyFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<DB_USER_ITEM> admins = Admins();
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(RowCount(), 1u);
  EXPECT_STREQ(admins[0].usName, "admin");
  EXPECT_STREQ(admins[0].usPassword, "tolbe");
  EXPECT_EQ(admins[0].usLevel, 1u);
  EXPECT_EQ(admins[0].usPwrFun, 281474976710655ull);
  EXPECT_EQ(admins[0].usPwrScr, ~0ull);
  EXPECT_EQ(Search("admin", "tolbe").size(), 1u);
}

TEST_F(StartTest, InitialPasswordComesFromTheSetting) {
  db_test::ScopedEnv password("DB_UTILS_ADMIN_PASSWORD", "Start-Pw");
  Init();
  EXPECT_TRUE(Search("admin", "tolbe").empty());
  EXPECT_EQ(Search("admin", "Start-Pw").size(), 1u);
}

TEST_F(StartTest, TemplateAdministratorIsReusedOnlyWithItsKeyFileAndThePassword) {
  // A prepared data directory whose user.mdb holds "admin" with its key
  // file under the same master key; it becomes the default directory.
  Init();
  _db_utils_Exit();
  fs::rename(data_, dir_.path() / "prepared");
  struct Case {
    const char* name;
    bool keyFiles;
    const char* password;  // setting at the new start
    size_t admins;
  } cases[] = {
      {"admin with key file and initial password", true, "tolbe", 1},
      {"admin with another password", true, "different", 2},
      {"admin without its key file", false, "tolbe", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "defaults");
    db_test::ScopedEnv defaults("DB_UTILS_DEFAULT_DIR",
                                MakeDefaultDirFrom(dir_.path() / "prepared", c.keyFiles).string());
    db_test::ScopedEnv password("DB_UTILS_ADMIN_PASSWORD", c.password);
    fs::remove_all(data_);
    db_test::SeedDataDir(data_);
    fs::remove(data_ / "user.mdb");
    Init();
    EXPECT_EQ(RowCount(), c.admins);
    _db_utils_Exit();
  }
}

// A first start that stops between copying the template and provisioning
// the administrator puts no user.mdb in place and leaves none of its work
// behind, so the next start provisions: the folder is never left with an
// account database that no start will give an administrator.
TEST_F(StartTest, AFirstStartThatCannotProvisionLeavesNoUserDatabase) {
  const fs::path defaults = dir_.path() / "defaults";
  fs::copy(db_test::DefaultDir(), defaults, fs::copy_options::recursive);
  db_test::ScopedEnv defaultEnv("DB_UTILS_DEFAULT_DIR", defaults.string());
  const struct {
    const char* fault;
    std::function<void()> make;
    std::function<void()> mend;
  } cases[] = {
      {"the database refuses the administrator's row",
       [&] {
         fs::copy_file(defaults / "user.mdb", data_ / "user.mdb");
         Exec("CREATE TRIGGER refuse BEFORE INSERT ON User_Table "
              "BEGIN SELECT RAISE(ABORT, 'no'); END");
         fs::rename(data_ / "user.mdb", defaults / "user.mdb");
       },
       [&] {
         fs::copy_file(db_test::DefaultDir() / "user.mdb", defaults / "user.mdb",
                       fs::copy_options::overwrite_existing);
       }},
      {"the administrator's key file cannot be written",
       [&] { std::ofstream(KeyFolder()) << "a file where the Key folder belongs"; },
       [&] { fs::remove(KeyFolder()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(KeyFolder());
    c.make();
    EXPECT_EQ(_db_utils_Init(), 0);
    _db_utils_Exit();
    EXPECT_FALSE(fs::exists(data_ / "user.mdb"));
    for (const auto& entry : fs::directory_iterator(data_)) {
      EXPECT_NE(entry.path().filename().string().rfind(".user.mdb", 0), 0u)
          << "left behind: " << entry.path();
    }
    if (fs::is_directory(KeyFolder())) {
      EXPECT_TRUE(KeyFiles().empty());  // the refused administrator's key file went again
    }

    c.mend();
    Init();
    DB_USER_QUERY admin = Query("admin", "tolbe");
    EXPECT_EQ(_db_user_Login(1, &admin), 1);
    EXPECT_EQ(Admins().size(), 1u);
    EXPECT_EQ(KeyFiles().size(), 1u);
    _db_utils_Exit();
    fs::remove(data_ / "user.mdb");
  }
}

TEST_F(StartTest, LaterStartWithUserDatabasePresentDoesNothing) {
  Init();
  _db_utils_Exit();
  Exec("DELETE FROM User_Table");
  fs::remove_all(KeyFolder());
  Init();
  EXPECT_EQ(RowCount(), 0u);
  EXPECT_FALSE(fs::exists(KeyFolder()));
}

class LoginTest : public UserStoreTest {
 protected:
  void SetUp() override { Init(); }
  int Login(const char* user, const char* password) {
    DB_USER_QUERY q = Query(user, password);
    return _db_user_Login(1, &q);
  }
  std::string LoggedIn() {
    DB_USER_ITEM* who = _db_user_GetLoginUser();
    return who ? std::string(who->usName) : std::string("<nobody>");
  }
};

TEST_F(LoginTest, LoginCopiesTheAccountAndLogOutClearsIt) {
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  EXPECT_EQ(_db_user_Login(0, nullptr), 1);  // nobody logged in: still 1
  ASSERT_EQ(Login("admin", "tolbe"), 1);
  DB_USER_ITEM* who = _db_user_GetLoginUser();
  ASSERT_NE(who, nullptr);
  EXPECT_STREQ(who->usUser, "admin");
  EXPECT_STREQ(who->usPassword, "tolbe");
  EXPECT_EQ(who->usPwrScr, ~0ull);
  EXPECT_EQ(_db_user_GetLoginUser(), who);  // one record, read in place

  EXPECT_EQ(_db_user_Login(0, nullptr), 1);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
}

TEST_F(LoginTest, OnlyTheExactPasswordAndAMatchingUserIdLogIn) {
  Insert(Account("nopw", ""));
  struct Case {
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"admin", "tolbe", 1},  {"ADMIN", "tolbe", 1},  // user ids compare without case
      {"admin", "Tolbe", 0},  {"admin", "", 0},       {"admin", "tolbe ", 0},
      {"", "tolbe", 0},       {"", "", 0},            {"nopw", "", 1},
      {"nopw", "x", 0},       {"nobody", "tolbe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(_db_user_Login(0, nullptr), 1);
    EXPECT_EQ(Login(c.user, c.password), c.result);
    EXPECT_EQ(_db_user_GetLoginUser() != nullptr, c.result == 1);
  }
}

TEST_F(LoginTest, FailedLoginKeepsThePreviousUserAndAnotherLoginReplacesIt) {
  Insert(Account("op", "op-pw"));
  ASSERT_EQ(Login("admin", "tolbe"), 1);
  EXPECT_EQ(Login("op", "wrong"), 0);
  EXPECT_EQ(LoggedIn(), "admin");
  EXPECT_EQ(Login("op", "op-pw"), 1);
  EXPECT_EQ(LoggedIn(), "name of op");
}

TEST_F(LoginTest, LevelZeroAccountLogsInButReadsAsNobody) {
  Insert(Account("zero", "pw", 0));
  ASSERT_EQ(Login("admin", "tolbe"), 1);
  EXPECT_EQ(Login("zero", "pw"), 1);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
}

TEST_F(LoginTest, TwoEqualAccountsLogInAsTheLowerNumber) {
  DB_USER_ITEM first = Account("same", "pw");
  std::snprintf(first.usName, sizeof first.usName, "first");
  Insert(first);
  DB_USER_ITEM second = Account("same", "pw");
  std::snprintf(second.usName, sizeof second.usName, "second");
  Insert(second);
  ASSERT_EQ(Login("same", "pw"), 1);
  EXPECT_EQ(LoggedIn(), "first");
}

TEST_F(LoginTest, LoginRecordIsASnapshot) {
  ASSERT_EQ(Login("admin", "tolbe"), 1);
  DB_USER_ITEM admin = Search("admin", "").at(0);
  std::snprintf(admin.usName, sizeof admin.usName, "renamed");
  ASSERT_EQ(_db_user_Update(&admin), 1);
  EXPECT_EQ(LoggedIn(), "admin");
  ASSERT_EQ(_db_user_Delete(&admin.usNo), 1);
  EXPECT_EQ(LoggedIn(), "admin");
}

// No password reaches the disk or the trace in clear: not user.mdb (nor its
// side files), no key file, not the trace, whatever path the calls take,
// the failing ones included: a start whose administrator is refused, a
// write the database refuses or that matches no row, a wrong login. The
// run also drives a path that traces, so the trace read back is not empty.
TEST_F(StartTest, NoPasswordReachesTheDiskOrTheTrace) {
  const std::vector<std::string> secrets = {"Adm1n-in-trace?", "Pa55-in-trace?", "N3w-in-trace?",
                                            "Gh0st-in-trace?", "Refused-in-trace?",
                                            "Wrong-in-trace?"};
  db_test::ScopedEnv admin("DB_UTILS_ADMIN_PASSWORD", secrets[0]);
  {
    // A template that refuses every insert: the start copies it and then
    // cannot provision the administrator.
    fs::path defaults = dir_.path() / "defaults";
    fs::copy(db_test::DefaultDir(), defaults, fs::copy_options::recursive);
    db_test::ScopedEnv defaultEnv("DB_UTILS_DEFAULT_DIR", defaults.string());
    fs::copy_file(defaults / "user.mdb", data_ / "user.mdb");
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON User_Table BEGIN SELECT RAISE(ABORT, 'no'); END");
    fs::copy_file(data_ / "user.mdb", defaults / "user.mdb", fs::copy_options::overwrite_existing);
    fs::remove(data_ / "user.mdb");
    EXPECT_EQ(_db_utils_Init(), 0);
    EXPECT_TRUE(KeyFiles().empty());  // the refused administrator's key file went again
    _db_utils_Exit();
    fs::remove(data_ / "user.mdb");
  }
  Init();
  DB_USER_ITEM account = Insert(Account("tracer", secrets[1].c_str()));
  account = Search("tracer", secrets[1].c_str()).at(0);
  std::snprintf(account.usPassword, sizeof account.usPassword, "%s", secrets[2].c_str());
  EXPECT_EQ(_db_user_Update(&account), 1);
  DB_USER_ITEM ghost = Account("ghost", secrets[3].c_str());
  ghost.usNo = 9999;
  EXPECT_EQ(_db_user_Update(&ghost), 0);
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON User_Table BEGIN SELECT RAISE(ABORT, 'no'); END");
  DB_USER_ITEM refused = Account("refused", secrets[4].c_str());
  EXPECT_EQ(_db_user_Insert(&refused), 0);
  for (const std::string& password : {secrets[0], secrets[2], secrets[5]}) {
    DB_USER_QUERY q = Query(password == secrets[0] ? "admin" : "tracer", password.c_str());
    EXPECT_EQ(_db_user_Login(1, &q), password == secrets[5] ? 0 : 1) << password;
  }
  EXPECT_EQ(_db_user_Login(0, nullptr), 1);
  // A path that traces: an old-format log file that cannot be read.
  std::ofstream(data_ / "Log" / "log_03.mdb") << "not a database";
  EXPECT_EQ(_db_utils_Update(1), 1);
  _db_utils_Exit();

  std::vector<fs::path> files = {dir_.path() / "trace.txt"};
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path db = data_ / ("user.mdb" + std::string(suffix));
    if (fs::exists(db)) files.push_back(db);
  }
  for (const std::string& name : KeyFiles()) files.push_back(KeyFolder() / name);
  EXPECT_NE(db_test::ReadWholeFile(dir_.path() / "trace.txt").find("Old log"), std::string::npos)
      << "nothing was traced";
  EXPECT_GE(KeyFiles().size(), 3u);  // the administrator's and both of the account's
  for (const fs::path& file : files) {
    const std::string bytes = db_test::ReadWholeFile(file);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << file;
    }
  }
}

}  // namespace
}  // namespace user_test
