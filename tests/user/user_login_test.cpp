// The store's start (templates and the default administrator) and login,
// end to end through the exports.
#include <fstream>
#include <sstream>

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

TEST_F(StartTest, LaterStartWithUserDatabasePresentDoesNothing) {
  Init();
  _db_utils_Exit();
  Exec("DELETE FROM User_Table");
  fs::remove_all(KeyFolder());
  Init();
  EXPECT_EQ(RowCount(), 0u);
  EXPECT_FALSE(fs::exists(KeyFolder()));
}

TEST_F(StartTest, MissingKeyTemplateFailsInitUntilRestoredThenProvisionsNothing) {
  fs::path defaults = dir_.path() / "defaults";
  fs::copy(db_test::DefaultDir(), defaults, fs::copy_options::recursive);
  fs::rename(defaults / "Key", dir_.path() / "KeyAside");
  db_test::ScopedEnv defaultEnv("DB_UTILS_DEFAULT_DIR", defaults.string());

  EXPECT_EQ(_db_utils_Init(), 0);
  DB_USER_QUERY q = Query("", "");
  HostList host;
  EXPECT_EQ(_db_user_Search(&q, &host.list), 0);
  EXPECT_EQ(_db_log_System("the log store works without the user store"), 1);
  EXPECT_TRUE(fs::exists(data_ / "user.mdb"));  // the copy stays

  fs::rename(dir_.path() / "KeyAside", defaults / "Key");
  Init();
  EXPECT_EQ(_db_user_Search(&q, &host.list), 1);
  EXPECT_EQ(host.list.count, 0u);  // user.mdb was there: no administrator
}

TEST_F(StartTest, MissingTemplateDatabaseFailsInitAndCopiesNothing) {
  fs::path defaults = dir_.path() / "defaults";
  fs::copy(db_test::DefaultDir(), defaults, fs::copy_options::recursive);
  fs::remove(defaults / "user.mdb");
  db_test::ScopedEnv defaultEnv("DB_UTILS_DEFAULT_DIR", defaults.string());
  EXPECT_EQ(_db_utils_Init(), 0);
  EXPECT_FALSE(fs::exists(data_ / "user.mdb"));
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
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

TEST_F(LoginTest, NoPasswordReachesTheTrace) {
  Insert(Account("tracer", "Pa55-in-trace?"));
  Search("tracer", "Pa55-in-trace?");
  Login("tracer", "Pa55-in-trace?");
  Login("tracer", "Wrong-in-trace?");
  _db_utils_Exit();
  std::ifstream trace(dir_.path() / "trace.txt");
  std::stringstream text;
  text << trace.rdbuf();
  for (const char* secret : {"Pa55-in-trace?", "Wrong-in-trace?", "tolbe"}) {
    EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(UserStoreTest, NullPointersAndAbsentStoreAnswerZero) {
  DB_USER_ITEM item = Account("a", "b");
  DB_USER_QUERY q = Query("admin", "tolbe");
  HostList host;
  auto every = [&](int expected) {
    EXPECT_EQ(_db_user_Insert(&item), expected);
    EXPECT_EQ(_db_user_Search(&q, &host.list), expected);
    EXPECT_EQ(_db_user_Login(1, &q), expected);
  };
  every(0);  // no store before Init
  EXPECT_EQ(_db_user_Login(0, nullptr), 0);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  Init();
  EXPECT_EQ(_db_user_Insert(nullptr), 0);
  EXPECT_EQ(_db_user_Update(nullptr), 0);
  EXPECT_EQ(_db_user_Delete(nullptr), 0);
  EXPECT_EQ(_db_user_Search(nullptr, &host.list), 0);
  EXPECT_EQ(_db_user_Search(&q, nullptr), 0);
  EXPECT_EQ(_db_user_Login(1, nullptr), 0);
  every(1);
  _db_utils_Exit();
  every(0);  // released with the store, login state included
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
}

}  // namespace
}  // namespace user_test
