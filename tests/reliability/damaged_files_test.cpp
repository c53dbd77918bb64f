// Damaged and hostile files in the data and default directories: each
// export answers 0 (or passes the row over) as designed, nothing crashes,
// no damaged file is overwritten, and the log goes on where it can.
//
// The writer and a day file it cannot use: it holds that item and retries,
// so items behind it wait in the ring. What the host can observe is: one
// trace line for the episode; forced writes to today's good file still
// work; the held item is written once the file becomes usable (an operator
// removes the damaged file and the writer creates it anew); Exit still ends
// after its drain limit, tracing how many items it discarded; and the next
// start writes again.
#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include "store_fixture.h"

namespace reliability {
namespace {

class DamagedFiles : public StoreFixture {
 protected:
  DB_USER_ITEM Account(const char* user) {
    DB_USER_ITEM u{};
    std::snprintf(u.usUser, sizeof u.usUser, "%s", user);
    std::snprintf(u.usPassword, sizeof u.usPassword, "pw-%s", user);
    u.usLevel = 1;
    EXPECT_EQ(_db_user_Insert(&u), 1);
    return u;
  }
  fs::path KeyFileOf(STAMP64 stamp) { return data_ / "Key" / KeyFileName(stamp); }
  unsigned Found(const char* user, const char* password) {
    DB_USER_QUERY q{};
    std::snprintf(q.usUser, sizeof q.usUser, "%s", user);
    std::snprintf(q.usPassword, sizeof q.usPassword, "%s", password);
    UserList list;
    EXPECT_EQ(_db_user_Search(&q, &list.list), 1);
    return list.list.count;
  }
  // Polls the condition until it holds or the deadline passes.
  static bool WaitUntil(const std::function<bool()>& condition, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool WaitForNote(const fs::path& day, const std::string& note) {
    return WaitUntil([&] {
      std::vector<std::string> notes = Notes(day);
      return std::find(notes.begin(), notes.end(), note) != notes.end();
    });
  }
  // The writer has met the unusable day file and holds its item.
  bool WaitForTheHeldItem() {
    return WaitUntil([] { return TraceCount("unavailable") > 0; });
  }
};

TEST_F(DamagedFiles, TruncatedUserDatabaseAnswersZeroAndTheLogGoesOn) {
  ASSERT_EQ(_db_utils_Init(), 1);
  Account("before");
  _db_utils_Exit();
  fs::resize_file(data_ / "user.mdb", 5000);  // inside the second page
  ASSERT_EQ(_db_utils_Init(), 1);  // the file is there: nothing is examined
  DB_USER_ITEM u{};
  std::strcpy(u.usUser, "after");
  EXPECT_EQ(_db_user_Insert(&u), 0);
  DB_USER_QUERY q{};
  std::strcpy(q.usUser, "before");
  std::strcpy(q.usPassword, "pw-before");
  UserList list;
  // The table's page lies past the cut: the probe cannot read it, so the
  // search fails before it runs its statement.
  EXPECT_EQ(_db_user_Search(&q, &list.list), 0);
  EXPECT_EQ(list.list.count, 0u);
  EXPECT_EQ(_db_user_Login(1, &q), 0);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  int64_t no = 1;
  EXPECT_EQ(_db_user_Delete(&no), 0);
  EXPECT_EQ(_db_log_System("still logging"), 1);
  _db_utils_Exit();
  EXPECT_EQ(Notes(Today()), std::vector<std::string>{"still logging"});
  EXPECT_EQ(fs::file_size(data_ / "user.mdb"), 5000u);
}

TEST_F(DamagedFiles, BookmarkDatabaseWithoutItsTableAnswersZero) {
  ASSERT_TRUE(Exec(data_ / "mark.mdb", "DROP TABLE Bookmark_Table"));
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_MARK_ITEM m{};
  std::strcpy(m.bmName, "x");
  EXPECT_EQ(_db_mark_Insert(&m), 0);
  int64_t no = 1;
  EXPECT_EQ(_db_mark_Delete(&no), 0);
  DB_MARK_QUERY q{};
  std::strcpy(q.bmName, "x");
  MarkList list;
  EXPECT_EQ(_db_mark_Search(&q, &list.list), 0);
  EXPECT_EQ(list.list.count, 0u);
  // The library never recreates the table behind the host's back.
  EXPECT_TRUE(QueryColumn(data_ / "mark.mdb", "SELECT name FROM sqlite_master WHERE name = 'Bookmark_Table'").empty());
}

// Every kind of damage to a key file: its account is passed over by every
// search and cannot log in, while its row stays; the sound account beside
// them is unaffected.
TEST_F(DamagedFiles, AccountsWithDamagedKeyFilesAreNeverDelivered) {
  ASSERT_EQ(_db_utils_Init(), 1);
  const DB_USER_ITEM sound = Account("sound");
  const struct {
    const char* user;
    std::function<void(const fs::path&)> damage;
  } damages[] = {
      {"removed", [](const fs::path& key) { fs::remove(key); }},
      {"tampered",
       [](const fs::path& key) {
         std::fstream f(key, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(30);
         char byte = 0;
         f.get(byte);
         f.seekp(30);
         f.put(static_cast<char>(byte ^ 0x5a));
       }},
      {"cut", [](const fs::path& key) { fs::resize_file(key, 100); }},
      // Another account's complete key file under this account's name:
      // bound to the other stamp, it does not decode here.
      {"foreign",
       [this, &sound](const fs::path& key) {
         fs::copy_file(KeyFileOf(sound.usKey), key, fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& d : damages) {
    DB_USER_ITEM account = Account(d.user);
    d.damage(KeyFileOf(account.usKey));
  }

  for (const auto& d : damages) {
    SCOPED_TRACE(d.user);
    const std::string own = std::string("pw-") + d.user;
    EXPECT_EQ(Found(d.user, own.c_str()), 0u);
    EXPECT_EQ(Found(d.user, ""), 0u);
    DB_USER_QUERY q{};
    std::snprintf(q.usUser, sizeof q.usUser, "%s", d.user);
    std::snprintf(q.usPassword, sizeof q.usPassword, "%s", own.c_str());
    EXPECT_EQ(_db_user_Login(1, &q), 0);
  }
  EXPECT_EQ(Found("foreign", "pw-sound"), 0u);  // not even the foreign file's own password
  EXPECT_EQ(Found("sound", "pw-sound"), 1u);
  EXPECT_EQ(Found("", ""), 2u);  // every account that decodes: the administrator and "sound"
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  DB_USER_QUERY q{};
  std::strcpy(q.usUser, "sound");
  std::strcpy(q.usPassword, "pw-sound");
  EXPECT_EQ(_db_user_Login(1, &q), 1);
  // The rows stay; only their delivery is refused.
  EXPECT_EQ(QueryColumn(data_ / "user.mdb", "SELECT count(*) FROM User_Table"),
            std::vector<std::string>{std::to_string(2 + std::size(damages))});
}

// A missing template, one store at a time: the start that needs it fails
// and _db_utils_Init answers 0; the stores started before it work, the
// later ones do not exist; nothing is copied in its place. Once the
// template is back, the next Init starts the missing stores.
TEST_F(DamagedFiles, MissingTemplateFailsTheStartUntilItIsBack) {
  auto logs = [] { return _db_log_System("probe"); };
  auto accounts = [] {
    DB_USER_QUERY q{};
    UserList list;
    return _db_user_Search(&q, &list.list) == 1 ? static_cast<int>(list.list.count) : -1;
  };
  auto marks = [] {
    DB_MARK_ITEM m{};
    std::strcpy(m.bmName, "probe");
    return _db_mark_Insert(&m);
  };
  const fs::path aside = dir_.path() / "aside";
  const struct {
    const char* store;
    std::vector<fs::path> takenAway;  // moved aside from the default directory
    std::vector<fs::path> removedFromData;
    int logsWhileFailing;      // _db_log_System while the start fails
    int accountsWhileFailing;  // accounts found, -1 when the search fails
    int accountsAfter;         // found after the recovery: the administrator
  } cases[] = {
      {"log", {defaults_ / "Log" / "log.mdb"}, {Today(), data_ / "Log" / "log.mdb"}, 0, -1, 1},
      {"user database", {defaults_ / "user.mdb"}, {data_ / "user.mdb"}, 1, -1, 1},
      // Without the Key folder no user.mdb is put in place either, so the
      // start after the recovery provisions the administrator.
      {"user Key folder", {defaults_ / "Key"}, {data_ / "user.mdb"}, 1, -1, 1},
      {"bookmarks", {defaults_ / "mark.mdb"}, {data_ / "mark.mdb"}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    fs::remove_all(data_);
    db_test::SeedDataDir(data_);
    fs::remove(data_ / "user.mdb");
    fs::remove_all(data_ / "Key");
    for (const fs::path& p : c.removedFromData) fs::remove(p);
    fs::create_directories(aside);
    for (const fs::path& p : c.takenAway) fs::rename(p, aside / p.filename());

    EXPECT_EQ(_db_utils_Init(), 0);
    EXPECT_EQ(logs(), c.logsWhileFailing);
    EXPECT_EQ(accounts(), c.accountsWhileFailing);
    EXPECT_EQ(marks(), 0);
    for (const fs::path& p : c.removedFromData) EXPECT_FALSE(fs::exists(p)) << p;

    for (const fs::path& p : c.takenAway) fs::rename(aside / p.filename(), p);
    ASSERT_EQ(_db_utils_Init(), 1);
    EXPECT_EQ(logs(), 1);
    EXPECT_EQ(accounts(), c.accountsAfter);
    EXPECT_EQ(marks(), 1);
    _db_utils_Exit();
    EXPECT_EQ(Notes(Today()).back(), "probe");
  }
}

TEST_F(DamagedFiles, TemplatesThatAreNotDatabases) {
  fs::remove(data_ / "mark.mdb");
  fs::remove(Today());
  fs::remove(data_ / "Log" / "log.mdb");  // the default directory's template is used
  WriteGarbage(defaults_ / "user.mdb", 20000);
  WriteGarbage(defaults_ / "mark.mdb", 20000);
  WriteGarbage(defaults_ / "Log" / "log.mdb", 20000);

  // The log store starts on a copy of its garbage template; the user store
  // cannot provision its administrator into garbage and fails the start.
  EXPECT_EQ(_db_utils_Init(), 0);
  EXPECT_EQ(_db_log_System("queued"), 1);
  EXPECT_EQ(_db_log_SystemForced("forced"), 0);
  EXPECT_EQ(_db_user_GetLoginUser(), nullptr);
  DB_MARK_ITEM m{};
  std::strcpy(m.bmName, "x");
  EXPECT_EQ(_db_mark_Insert(&m), 0);  // not attempted: no store
  _db_utils_Exit();

  // A sound account template: the bookmark store starts on a garbage copy
  // and every bookmark call answers 0.
  fs::remove(data_ / "user.mdb");
  fs::remove_all(data_ / "Key");
  fs::copy_file(db_test::DefaultDir() / "user.mdb", defaults_ / "user.mdb", fs::copy_options::overwrite_existing);
  EXPECT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_mark_Insert(&m), 0);
  DB_MARK_QUERY q{};
  std::strcpy(q.bmName, "x");
  MarkList list;
  EXPECT_EQ(_db_mark_Search(&q, &list.list), 0);
  EXPECT_EQ(TraceCount("unavailable"), 1);  // the first start's held item
  _db_utils_Exit();
  EXPECT_EQ(IntegrityCheck(data_ / "user.mdb"), "ok");
}

TEST_F(DamagedFiles, GarbageDayFileHoldsTheItemUntilTheFileIsReplaced) {
  WriteGarbage(Today(), 30000);
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_log_System("held"), 1);
  EXPECT_EQ(_db_log_System("behind"), 1);
  EXPECT_EQ(_db_log_SystemForced("forced"), 0);
  ASSERT_TRUE(WaitForTheHeldItem());
  EXPECT_EQ(db_test::ReadWholeFile(Today()).size(), 30000u);  // never overwritten

  fs::remove(Today());  // the operator takes the damaged file away
  EXPECT_TRUE(WaitForNote(Today(), "behind"));
  EXPECT_EQ(Notes(Today()), (std::vector<std::string>{"held", "behind"}));
  EXPECT_EQ(IntegrityCheck(Today()), "ok");
  EXPECT_EQ(TraceCount("unavailable"), 1);  // one line for the whole episode
}

TEST_F(DamagedFiles, GarbageFileOfAnotherDayBlocksTheQueueUntilExit) {
  WriteGarbage(Day(2024, 5, 9), 30000);
  const std::string garbage = db_test::ReadWholeFile(Day(2024, 5, 9));
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_LOG_ITEM late{};
  late.logTime = fh::StampOfLocal(2024, 5, 9, 23);
  late.logType = 1;
  std::strcpy(late.logNote, "late item for yesterday");
  EXPECT_EQ(_db_log_Insert(&late), 1);
  EXPECT_EQ(_db_log_System("today, behind it"), 1);
  ASSERT_TRUE(WaitForTheHeldItem());
  EXPECT_TRUE(Notes(Today()).empty());  // waiting behind the held item
  EXPECT_EQ(_db_log_SystemForced("forced meanwhile"), 1);

  _db_utils_Exit();  // answers Stop: drains for its limit, then discards
  EXPECT_EQ(TraceCount("unavailable"), 1);  // one line for the whole episode
  EXPECT_EQ(TraceCount("2 queued log items discarded at exit"), 1);
  EXPECT_EQ(db_test::ReadWholeFile(Day(2024, 5, 9)), garbage);
  EXPECT_EQ(Notes(Today()), std::vector<std::string>{"forced meanwhile"});

  ASSERT_EQ(_db_utils_Init(), 1);  // the next start writes again
  EXPECT_EQ(_db_log_System("after restart"), 1);
  _db_utils_Exit();
  EXPECT_EQ(Notes(Today()), (std::vector<std::string>{"forced meanwhile", "after restart"}));
}

}  // namespace
}  // namespace reliability
