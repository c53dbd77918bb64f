// Accounts end to end through the exports, over the real driver and cipher.
#include <cstring>
#include <set>

#include "user_fixture.h"

namespace user_test {
namespace {

// Each test runs Init() first and relies on the account it leaves behind: admin is the one row an
// unfiltered search finds before a test inserts its own.
class AccountsTest : public UserStoreTest {
 protected:
  void SetUp() override { Init(); }
};

TEST_F(AccountsTest, InsertPlacesKeyFileAndSearchDeliversTheAccount) {
  DB_USER_ITEM in = Account("alice", "Wonder-1", 3, 0x7, 0x0000000500000006ull);
  // The stamp and high half set here are decoys that the insert must replace. The mask
  // 0x0000000500000006 splits into a high half of 5 and a low half of 6, so neither 1 nor 99 may
  // survive.
  in.usKey = 1;
  in.usPwrScrH = 99;
  DB_USER_ITEM out = Insert(in);
  EXPECT_NE(out.usKey, 1);
  EXPECT_EQ(out.usPwrScrH, 5u);
  EXPECT_EQ(out.usPwrScrL, 6u);
  // An assertion that ends the test, because fs::file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(KeyFileOf(out.usKey)));
  EXPECT_EQ(fs::file_size(KeyFileOf(out.usKey)), 256u);

  std::vector<DB_USER_ITEM> found = Search("alice", "");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].usName, "name of alice");
  EXPECT_STREQ(found[0].usUser, "alice");
  EXPECT_STREQ(found[0].usPassword, "Wonder-1");
  EXPECT_EQ(found[0].usKey, out.usKey);
  EXPECT_EQ(found[0].usLevel, 3u);
  EXPECT_EQ(found[0].usPwrFun, 7u);
  EXPECT_EQ(found[0].usPwrScr, 0x0000000500000006ull);
  EXPECT_GT(found[0].usNo, 0);
}

TEST_F(AccountsTest, SameRecordInsertedTwiceGivesTwoRowsStampsAndKeyFiles) {
  DB_USER_ITEM item = Account("twin", "pw");
  ASSERT_EQ(_db_user_Insert(&item), 1);
  // The second insert writes its own stamp into the same record, so the first one has to be saved
  // here to compare with later.
  STAMP64 first = item.usKey;
  ASSERT_EQ(_db_user_Insert(&item), 1);
  EXPECT_NE(item.usKey, first);
  std::vector<DB_USER_ITEM> found = Search("twin", "pw");
  ASSERT_EQ(found.size(), 2u);
  // Results come in ascending usNo, so found[0] is the first insert and can be matched with the
  // saved stamp.
  EXPECT_LT(found[0].usNo, found[1].usNo);
  EXPECT_EQ(found[0].usKey, first);
  EXPECT_EQ(found[1].usKey, item.usKey);
  EXPECT_TRUE(fs::exists(KeyFileOf(first)));
  EXPECT_TRUE(fs::exists(KeyFileOf(item.usKey)));
}

TEST_F(AccountsTest, AllOnesMasksAreStoredAsDecimalHalvesAndComeBackWhole) {
  // Both halves of ~0ull are 0xFFFFFFFF, which is 4294967295 in decimal, and the 48-bit usPwrFun
  // is 281474976710655. A half taken for a signed 32-bit number would show up as -1 in the joined
  // text below.
  DB_USER_ITEM item = Insert(Account("ones", "pw", 1, 0x0000FFFFFFFFFFFFull, ~0ull));
  EXPECT_EQ(Sql("SELECT usPwrScrH || '/' || usPwrScrL || '/' || usPwrFun FROM User_Table "
                "WHERE usUser = 'ones'"),
            std::vector<std::string>{"4294967295/4294967295/281474976710655"});
  EXPECT_EQ(Sql("SELECT usKey FROM User_Table WHERE usUser = 'ones'"),
            std::vector<std::string>{std::to_string(item.usKey)});
  std::vector<DB_USER_ITEM> found = Search("ones", "pw");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].usPwrScr, ~0ull);
  EXPECT_EQ(found[0].usPwrScrH, 0xFFFFFFFFull);
  EXPECT_EQ(found[0].usPwrFun, 0x0000FFFFFFFFFFFFull);
}

TEST_F(AccountsTest, UpdateWritesNewKeyFileKeepsTheOldOneAndFindsNewPassword) {
  Insert(Account("bob", "old-pw"));
  // The row is read back through a search so that it carries the usNo by which the update finds
  // it.
  DB_USER_ITEM row = Search("bob", "old-pw").at(0);
  STAMP64 oldKey = row.usKey;
  std::snprintf(row.usPassword, sizeof row.usPassword, "new-pw");
  std::snprintf(row.usName, sizeof row.usName, "Robert");
  row.usLevel = 7;
  // This value splits into 0xFFFFFFFF and 0, while the record still holds the halves that the
  // search delivered. The update has to derive both again from usPwrScr, the zero one included.
  row.usPwrScr = 0xFFFFFFFF00000000ull;
  ASSERT_EQ(_db_user_Update(&row), 1);
  EXPECT_NE(row.usKey, oldKey);
  EXPECT_EQ(row.usPwrScrH, 0xFFFFFFFFull);
  EXPECT_EQ(row.usPwrScrL, 0u);
  EXPECT_TRUE(fs::exists(KeyFileOf(oldKey)));
  EXPECT_TRUE(fs::exists(KeyFileOf(row.usKey)));

  // Both key files are on disk at this point, so these two searches show that the password is
  // taken from the file the row now names and not from the older one.
  EXPECT_TRUE(Search("bob", "old-pw").empty());
  std::vector<DB_USER_ITEM> found = Search("bob", "new-pw");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].usNo, row.usNo);
  EXPECT_EQ(found[0].usKey, row.usKey);
  EXPECT_STREQ(found[0].usName, "Robert");
  EXPECT_EQ(found[0].usLevel, 7u);
  EXPECT_EQ(found[0].usPwrScr, 0xFFFFFFFF00000000ull);
}

// The key file goes once the row's delete is on disk, and only that one.
TEST_F(AccountsTest, DeleteRemovesTheRowAndThenItsKeyFile) {
  Insert(Account("carol", "pw"));
  Insert(Account("dora", "pw"));
  DB_USER_ITEM row = Search("carol", "").at(0);
  DB_USER_ITEM other = Search("dora", "").at(0);
  ASSERT_EQ(_db_user_Delete(&row.usNo), 1);
  EXPECT_TRUE(Search("carol", "").empty());
  EXPECT_FALSE(fs::exists(KeyFileOf(row.usKey)));
  EXPECT_TRUE(fs::exists(KeyFileOf(other.usKey))) << "another account's key file went too";
  // The record's address serves as the number's: usNo is its first field.
  EXPECT_EQ(_db_user_Delete(reinterpret_cast<const int64_t*>(&other)), 1);
  EXPECT_TRUE(Search("dora", "").empty());
  EXPECT_FALSE(fs::exists(KeyFileOf(other.usKey)));
  EXPECT_EQ(_db_user_Delete(&other.usNo), 0);  // already gone
}

// A write that the database refuses or that matches no row leaves the
// caller's record byte for byte as it was, and the key folder as well: the
// key file written for it is taken away again.
TEST_F(AccountsTest, FailedWriteLeavesTheRecordAndTheKeyFolderAsTheyWere) {
  // The refused update needs the number of an existing row: a row trigger in SQLite fires only for
  // rows the statement matches, so with an unknown number the trigger would never run.
  DB_USER_ITEM live = Search("admin", "").at(0);
  const struct {
    const char* what;
    const char* trigger;  // installed on User_Table before the call; may be null
    bool update;          // else an insert
    int64_t usNo;         // the row an update names
  } cases[] = {
      {"update of a number no row carries", nullptr, true, 9999},
      {"update refused by the database",
       "CREATE TRIGGER refuse BEFORE UPDATE ON User_Table BEGIN SELECT RAISE(ABORT, 'no'); END",
       true, live.usNo},
      {"insert refused by the database",
       "CREATE TRIGGER refuse BEFORE INSERT ON User_Table BEGIN SELECT RAISE(ABORT, 'no'); END",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.trigger != nullptr) Exec(c.trigger);
    DB_USER_ITEM item = Account("ghost", "pw", 4, 0x3, 0x0000000700000008ull);
    item.usNo = c.usNo;
    // Recognisable values that a successful write would replace. The mask would split into 7 and
    // 8, so a record that still holds 11 and 12 was not touched by the failed call.
    item.usKey = 0x0123456789ABCDEF;
    item.usPwrScrH = 11;  // the caller's halves, stale on purpose
    item.usPwrScrL = 12;
    const DB_USER_ITEM before = item;
    // Taken after the trigger is installed and just before the call. Comparing the names as a set
    // shows a file left behind as well as one wrongly removed.
    const std::set<std::string> keyFiles = KeyFiles();
    const size_t rows = RowCount();

    EXPECT_EQ(c.update ? _db_user_Update(&item) : _db_user_Insert(&item), 0);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0)
        << "usKey " << item.usKey << ", halves " << item.usPwrScrH << "/" << item.usPwrScrL;
    EXPECT_EQ(KeyFiles(), keyFiles);
    EXPECT_EQ(RowCount(), rows);
    // The next case creates a trigger of the same name, which would fail if this one were still
    // there.
    if (c.trigger != nullptr) Exec("DROP TRIGGER refuse");
  }
  // The administrator is untouched and still logs in.
  std::vector<DB_USER_ITEM> admins = Search("admin", "tolbe");
  // The match is by password, which comes from the key file, so this covers the administrator's
  // file as well as the row.
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0].usKey, live.usKey);
}

TEST_F(AccountsTest, DeleteOfANumberNoRowCarriesFailsAndChangesNothing) {
  const std::set<std::string> keyFiles = KeyFiles();
  size_t rows = RowCount();
  int64_t missing = 9999;
  EXPECT_EQ(_db_user_Delete(&missing), 0);
  EXPECT_EQ(RowCount(), rows);
  EXPECT_EQ(KeyFiles(), keyFiles);
}

TEST_F(AccountsTest, KeyFileThatCannotBeWrittenFailsBeforeAnyStatement) {
  DB_USER_ITEM row = Insert(Account("dave", "pw"));
  row = Search("dave", "").at(0);
  // With the folder gone no key file can be written, which makes the insert and the update below
  // both fail at that first step.
  fs::remove_all(KeyFolder());
  size_t rows = RowCount();

  DB_USER_ITEM fresh = Account("erin", "pw");
  fresh.usKey = 12345;
  const DB_USER_ITEM unchanged = fresh;
  EXPECT_EQ(_db_user_Insert(&fresh), 0);
  EXPECT_EQ(std::memcmp(&fresh, &unchanged, sizeof fresh), 0);
  EXPECT_EQ(RowCount(), rows);

  STAMP64 key = row.usKey;
  std::snprintf(row.usName, sizeof row.usName, "changed");
  EXPECT_EQ(_db_user_Update(&row), 0);
  EXPECT_EQ(row.usKey, key);
  // Asks the table directly, because dave's own key file went with the folder and a search could
  // not be relied on to deliver the account.
  EXPECT_EQ(Sql("SELECT usName FROM User_Table WHERE usUser = 'dave'"),
            std::vector<std::string>{"name of dave"});
}

TEST_F(AccountsTest, SearchFiltersByUserIdAndExactPassword) {
  Insert(Account("u1", "Secret"));
  Insert(Account("u2", "secret"));
  Insert(Account("u3", "other"));
  struct Case {
    const char* user;
    const char* password;
    std::vector<std::string> users;
  } cases[] = {
      {"", "", {"admin", "u1", "u2", "u3"}},  // every account, ascending usNo
      {"u1", "", {"u1"}},
      {"U1", "", {"u1"}},  // the database's text equality ignores case
      {"", "Secret", {"u1"}},
      {"", "secret", {"u2"}},
      {"u1", "secret", {}},  // one letter's case differs
      {"u1", "Secret ", {}},  // no trimming
      {"nobody", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    std::vector<std::string> users;
    int64_t lastNo = 0;
    // Starting from 0, each number must be greater than the one before, which checks that numbers
    // are positive, ascending and without repeats. The names are compared as a vector, so their
    // order counts too.
    for (const DB_USER_ITEM& item : Search(c.user, c.password)) {
      users.emplace_back(item.usUser);
      EXPECT_GT(item.usNo, lastNo);
      lastNo = item.usNo;
    }
    EXPECT_EQ(users, c.users);
  }
}

TEST_F(AccountsTest, SearchAppendsAfterCountAndReusesItemsInPlace) {
  for (int i = 0; i < 6; ++i) Insert(Account(("p" + std::to_string(i)).c_str(), "pw"));
  HostList host;
  // The password leaves admin out, so p0 to p5 fill items 0 to 5 exactly.
  DB_USER_QUERY all = Query("", "pw");
  ASSERT_EQ(_db_user_Search(&all, &host.list), 1);
  ASSERT_EQ(host.list.count, 6u);
  DB_USER_ITEM* kept4 = host.list.items[4];
  DB_USER_ITEM* reused5 = host.list.items[5];
  std::snprintf(kept4->usName, sizeof kept4->usName, "host's copy");

  // The count is both input and output: lowering it to 5 keeps items 0 to 4 and gives slot 5 back,
  // though its pointer stays. The next match must go into that same item, bringing the count to 6
  // again.
  host.list.count = 5;
  DB_USER_QUERY one = Query("p0", "");
  ASSERT_EQ(_db_user_Search(&one, &host.list), 1);
  EXPECT_EQ(host.list.count, 6u);
  EXPECT_EQ(host.list.items[4], kept4);
  EXPECT_STREQ(kept4->usName, "host's copy");
  EXPECT_EQ(host.list.items[5], reused5);
  EXPECT_STREQ(reused5->usUser, "p0");
  EXPECT_EQ(host.list.items[6], nullptr);
}

TEST_F(AccountsTest, ListHoldsAtMostSixtyThree) {
  // One account more than the list takes: m0 to m62 fill items 0 to 62, and m63 is left out
  // without an error.
  for (int i = 0; i < 64; ++i) Insert(Account(("m" + std::to_string(i)).c_str(), "many"));
  HostList host;
  DB_USER_QUERY q = Query("", "many");
  ASSERT_EQ(_db_user_Search(&q, &host.list), 1);
  EXPECT_EQ(host.list.count, 63u);
  EXPECT_STREQ(host.list.items[62]->usUser, "m62");
  EXPECT_EQ(host.list.items[63], nullptr);
  // Full on entry: nothing added, still a success.
  ASSERT_EQ(_db_user_Search(&q, &host.list), 1);
  EXPECT_EQ(host.list.count, 63u);
  EXPECT_EQ(host.list.items[63], nullptr);
}

TEST_F(AccountsTest, MissingTableFailsTheCallAndLeavesTheList) {
  HostList host;
  DB_USER_QUERY q = Query("", "");
  ASSERT_EQ(_db_user_Search(&q, &host.list), 1);
  ASSERT_EQ(host.list.count, 1u);
  Exec("DROP TABLE User_Table");
  // Only the count is reset. Item 0 still points to the admin record, so a failing call that
  // cleared or overwrote items would be noticed below.
  host.list.count = 0;
  EXPECT_EQ(_db_user_Search(&q, &host.list), 0);
  EXPECT_EQ(host.list.count, 0u);
  EXPECT_STREQ(host.list.items[0]->usUser, "admin");
  DB_USER_ITEM item = Account("x", "y");
  EXPECT_EQ(_db_user_Insert(&item), 0);
}

// The probe reads at most the first row (the administrator); the search
// for "second" must evaluate the second row, which raises an error inside
// the database, whether the driver reports it at execution or at the
// first fetch.
TEST_F(AccountsTest, FailingSearchStatementReturnsOneWithTheListUnchanged) {
  Insert(Account("second", "pw"));
  // The view takes over the table's name, so the library's statements run against it unchanged.
  // For rows after the first, abs() gets the smallest 64-bit integer, whose positive value does
  // not fit, and SQLite raises an integer overflow error.
  Exec(
      "ALTER TABLE User_Table RENAME TO Real_Users;"
      "CREATE VIEW User_Table AS SELECT usNo, usName, "
      "CASE WHEN usNo > 1 THEN abs(-9223372036854775807 - 1) ELSE usUser END AS usUser, "
      "usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL FROM Real_Users;");
  HostList host;
  // A count other than zero over empty slots: a reset count or an added item would both show.
  host.list.count = 3;
  DB_USER_QUERY q = Query("second", "");
  // The result is 1 here, unlike the 0 for a missing table, so a caller cannot tell this failure
  // from a search without matches.
  EXPECT_EQ(_db_user_Search(&q, &host.list), 1);
  EXPECT_EQ(host.list.count, 3u);
  for (DB_USER_ITEM* item : host.list.items) EXPECT_EQ(item, nullptr);
}

}  // namespace
}  // namespace user_test
