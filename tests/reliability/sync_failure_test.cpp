// Writes whose commit fails after SQLite wrote it: the sync of the
// database's write-ahead log fails with EIO (wal_sync_fault.h) once the
// frames, commit frame included, are in the file. The commit is reported as
// failed, yet the next connection that rebuilds the log's index from the
// file applies it. A reader (any dbutil reading command: here a read-only
// SQLite connection) keeps the log and its old index in place while the
// store closes the database after the failure:
//  - when the reader leaves before the store opens the database again, the
//    store's new connection rebuilds the index and the write is there;
//  - while the reader stays, it is not, and the store writes it again (which
//    also overwrites the frames of the failed attempt in the log);
//  - when the syncs keep failing, the outcome cannot be known.
// In the first two cases the export answers 1 and the write is in the
// database once; in the last it answers 0, says so in the trace, and keeps
// what a landed write needs (an account's key file), so that the account
// still logs in with the password its row names.
#include <sqlite3.h>

#include <mutex>

#include "driver_setting.h"
#include "store_fixture.h"
#include "wal_sync_fault.h"

namespace reliability {
namespace {

enum class Fault {
  kReaderLeaves,  // one failed sync; the reader leaves before the store looks
  kReaderStays,   // one failed sync; the reader stays to the end
  kLasts,         // every sync fails until the export has returned
  kLockTaken,     // one failed sync; the reader stays, and from the look on
                  // another connection holds the write lock
};

const char* Describe(Fault f) {
  switch (f) {
    case Fault::kReaderLeaves: return "one failed sync, the reader leaves before the store looks";
    case Fault::kReaderStays: return "one failed sync, the reader stays";
    case Fault::kLasts: return "the syncs keep failing";
    case Fault::kLockTaken: return "one failed sync, then the write lock taken by another";
  }
  return "";
}

// The fault on one database while one export runs: a reader attached, the
// syncs of the database's log armed to fail, and, when the store traces
// that it looks whether its write landed, the reader closed (kReaderLeaves)
// or the write lock taken (kLockTaken). End() (or the destructor) disarms,
// lets the lock go and detaches the reader, which leaves last.
class SyncFault {
 public:
  SyncFault(const fs::path& database, Fault fault) : failedBefore_(wal_sync_fault_Failed()) {
    // A read-only connection cannot create the log: a second connection
    // holds it in place while the reader attaches. It also commits once, so
    // that the log holds a commit, as it does while a host writes: the
    // store's frames are then appended, and the one sync that fails is
    // that of the commit (a new log's header would be synced first).
    sqlite3* helper = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &helper, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(helper, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(reader_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(reader_);
    sqlite3_close(helper);
    if (fault == Fault::kReaderLeaves || fault == Fault::kLockTaken) {
      fh::SetTraceHook([this, fault, database](const std::string& line) {
        if (line.find("looking whether it is there") == std::string::npos) return;
        if (fault == Fault::kReaderLeaves) CloseReader();
        if (fault == Fault::kLockTaken && locker_ == nullptr) {
          EXPECT_EQ(sqlite3_open_v2(database.c_str(), &locker_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
          EXPECT_EQ(sqlite3_exec(locker_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
      });
    }
    wal_sync_fault_FailNext((database.filename().string() + "-wal").c_str(), fault == Fault::kLasts ? 1000 : 1);
  }
  ~SyncFault() { End(); }
  SyncFault(const SyncFault&) = delete;
  SyncFault& operator=(const SyncFault&) = delete;

  // Syncs failed so far.
  int failed() const { return wal_sync_fault_Failed() - failedBefore_; }

  // The export has returned: the fault ends and the reader leaves, so that
  // the next connection finds whatever the log holds.
  void End() {
    wal_sync_fault_FailNext("", 0);
    fh::SetTraceHook(nullptr);
    if (locker_ != nullptr) sqlite3_exec(locker_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker_);  // not the last: the reader keeps the log as it is
    locker_ = nullptr;
    CloseReader();
  }

 private:
  void CloseReader() {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_close(reader_);
    reader_ = nullptr;
  }

  const int failedBefore_;
  std::mutex mu_;
  sqlite3* reader_ = nullptr;
  sqlite3* locker_ = nullptr;  // the hook's, while the export runs
};

class SyncFailure : public StoreFixture {
 protected:
  static DB_USER_ITEM Account(const char* user, const char* password) {
    DB_USER_ITEM u{};
    std::snprintf(u.usName, sizeof u.usName, "name of %s", user);
    std::snprintf(u.usUser, sizeof u.usUser, "%s", user);
    std::snprintf(u.usPassword, sizeof u.usPassword, "%s", password);
    u.usLevel = 2;
    return u;
  }
  static bool LogsIn(const char* user, const char* password) {
    DB_USER_QUERY q{};
    std::snprintf(q.usUser, sizeof q.usUser, "%s", user);
    std::snprintf(q.usPassword, sizeof q.usPassword, "%s", password);
    const bool in = _db_user_Login(1, &q) == 1;
    _db_user_Login(0, nullptr);
    return in;
  }
  // Which way the doubt was settled: the write found there after all once
  // the reader had left, or written again while it stayed.
  static void ExpectFoundOnlyWhenTheReaderLeft(Fault fault) {
    EXPECT_EQ(TraceCount("looking whether it is there"), 1);
    EXPECT_EQ(TraceCount("there although its commit failed"), fault == Fault::kReaderLeaves ? 1 : 0);
    EXPECT_EQ(TraceCount("could not be known"), 0);
  }
  // The number the database gave an account (an insert does not report it).
  int64_t NumberOf(const std::string& user) {
    const std::vector<std::string> numbers =
        QueryColumn(data_ / "user.mdb", "SELECT usNo FROM User_Table WHERE usUser = '" + user + "'");
    EXPECT_EQ(numbers.size(), 1u) << user;
    return numbers.empty() ? 0 : std::stoll(numbers[0]);
  }
  std::size_t Rows(const char* database, const std::string& where) {
    const char* table = std::string(database) == "user.mdb" ? "User_Table" : "Bookmark_Table";
    return QueryColumn(data_ / database, std::string("SELECT 1 FROM ") + table + " WHERE " + where).size();
  }
};

TEST_F(SyncFailure, AForcedWriteIsReportedAsItLandedAndWrittenOnce) {
  // No library started: a forced write needs only today's day file.
  fs::copy_file(data_ / "Log" / "log.mdb", Today());
  int n = 0;
  for (Fault fault : {Fault::kReaderLeaves, Fault::kReaderStays, Fault::kLasts}) {
    SCOPED_TRACE(Describe(fault));
    fh::ClearTrace();
    const std::string note = "forced " + std::to_string(++n);
    int result = -1;
    {
      SyncFault f(Today(), fault);
      result = _db_log_SystemForced(note.c_str());
      EXPECT_GE(f.failed(), 1) << "no sync of the day file's log failed";
    }
    const std::size_t rows = QueryColumn(Today(), "SELECT 1 FROM Log_Table WHERE logNote = '" + note + "'").size();
    if (fault == Fault::kLasts) {
      EXPECT_EQ(result, 0);
      EXPECT_LE(rows, 1u);
      EXPECT_EQ(TraceCount("could not be known"), 1);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(rows, 1u);
      ExpectFoundOnlyWhenTheReaderLeft(fault);
    }
    EXPECT_EQ(IntegrityCheck(Today()), "ok");
  }
}

// The account written while user.mdb's sync fails: the result tells what
// the database holds, the row is there once or not at all, and every row
// names a key file that is there.
TEST_F(SyncFailure, AnAccountWriteIsReportedAsItLandedAndItsKeyFileKept) {
  ASSERT_EQ(_db_utils_Init(), 1);
  enum class Write { kInsert, kUpdate, kDelete };
  int n = 0;
  for (Write write : {Write::kInsert, Write::kUpdate, Write::kDelete}) {
    for (Fault fault : {Fault::kReaderLeaves, Fault::kReaderStays}) {
      const char* what = write == Write::kInsert ? "insert" : write == Write::kUpdate ? "update" : "delete";
      SCOPED_TRACE(std::string(what) + ", " + Describe(fault));
      fh::ClearTrace();
      const std::string user = "op" + std::to_string(++n);
      DB_USER_ITEM account = Account(user.c_str(), "old");
      if (write != Write::kInsert) {
        ASSERT_EQ(_db_user_Insert(&account), 1);
        account.usNo = NumberOf(user);
      }
      const STAMP64 oldKey = account.usKey;
      int result = -1;
      {
        SyncFault f(data_ / "user.mdb", fault);
        if (write == Write::kInsert) result = _db_user_Insert(&account);
        if (write == Write::kUpdate) {
          std::snprintf(account.usPassword, sizeof account.usPassword, "new");
          result = _db_user_Update(&account);
        }
        if (write == Write::kDelete) result = _db_user_Delete(&account.usNo);
        EXPECT_EQ(f.failed(), 1) << "no sync of user.mdb's log failed";
      }
      EXPECT_EQ(result, 1);
      ExpectFoundOnlyWhenTheReaderLeft(fault);
      const std::size_t rows = Rows("user.mdb", "usUser = '" + user + "'");
      switch (write) {
        case Write::kInsert:
          EXPECT_EQ(rows, 1u);
          EXPECT_TRUE(LogsIn(user.c_str(), "old"));
          break;
        case Write::kUpdate:
          EXPECT_EQ(rows, 1u);
          EXPECT_TRUE(LogsIn(user.c_str(), "new"));
          EXPECT_FALSE(LogsIn(user.c_str(), "old"));
          EXPECT_NE(account.usKey, oldKey);
          break;
        case Write::kDelete:
          EXPECT_EQ(rows, 0u);
          EXPECT_FALSE(fs::exists(data_ / "Key" / KeyFileName(oldKey)));
          break;
      }
      if (write != Write::kDelete) {
        EXPECT_TRUE(fs::exists(data_ / "Key" / KeyFileName(account.usKey)));
      }
    }
  }
  EXPECT_EQ(IntegrityCheck(data_ / "user.mdb"), "ok");
}

// The password change that locked the account out: the syncs keep failing,
// so whether the row names the new key file cannot be known. The export
// says 0 and traces why; both key files stay, and once the fault is over
// the account logs in with exactly the password its row names.
TEST_F(SyncFailure, AnAccountUpdateWhoseOutcomeCannotBeKnownKeepsBothKeyFiles) {
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_USER_ITEM account = Account("op", "old");
  ASSERT_EQ(_db_user_Insert(&account), 1);
  account.usNo = NumberOf("op");
  const STAMP64 oldKey = account.usKey;
  std::snprintf(account.usPassword, sizeof account.usPassword, "new");
  int result = -1;
  {
    SyncFault f(data_ / "user.mdb", Fault::kLasts);
    result = _db_user_Update(&account);
    EXPECT_GE(f.failed(), 2) << "the store did not try again";
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TraceCount("could not be known"), 1);
  EXPECT_NE(account.usKey, oldKey) << "the record names the key file its row may name";
  EXPECT_TRUE(fs::exists(data_ / "Key" / KeyFileName(oldKey)));
  EXPECT_TRUE(fs::exists(data_ / "Key" / KeyFileName(account.usKey)));
  const std::vector<std::string> named = QueryColumn(data_ / "user.mdb", "SELECT usKey FROM User_Table WHERE usUser = 'op'");
  ASSERT_EQ(named.size(), 1u);
  const bool updated = named[0] == std::to_string(account.usKey);
  EXPECT_EQ(LogsIn("op", "new"), updated);
  EXPECT_EQ(LogsIn("op", "old"), !updated);
}

// The second attempt writes nothing (the write lock is another's past the
// busy timeout, shortened here): the first attempt's frames are still in
// the log and may land, so the outcome is not known, and the new key file
// stays. Once everyone has left, the first attempt's commit has landed,
// and the account logs in with the new password.
TEST_F(SyncFailure, AnAccountUpdateWhoseSecondAttemptWritesNothingKeepsItsKeyFile) {
  db_test::ScopedDriverSetting busyTimeout("BusyTimeout", "100");
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_USER_ITEM account = Account("op", "old");
  ASSERT_EQ(_db_user_Insert(&account), 1);
  account.usNo = NumberOf("op");
  std::snprintf(account.usPassword, sizeof account.usPassword, "new");
  int result = -1;
  {
    SyncFault f(data_ / "user.mdb", Fault::kLockTaken);
    result = _db_user_Update(&account);
    EXPECT_EQ(f.failed(), 1);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TraceCount("could not be known"), 1);
  EXPECT_TRUE(fs::exists(data_ / "Key" / KeyFileName(account.usKey)));
  EXPECT_TRUE(LogsIn("op", "new"));
  EXPECT_FALSE(LogsIn("op", "old"));
}

TEST_F(SyncFailure, ABookmarkWriteIsReportedAsItLandedAndWrittenOnce) {
  ASSERT_EQ(_db_utils_Init(), 1);
  int n = 0;
  for (bool insert : {true, false}) {
    for (Fault fault : {Fault::kReaderLeaves, Fault::kReaderStays}) {
      SCOPED_TRACE(std::string(insert ? "insert, " : "delete, ") + Describe(fault));
      fh::ClearTrace();
      DB_MARK_ITEM mark{};
      mark.bmTime = 1000 + ++n;
      std::snprintf(mark.bmName, sizeof mark.bmName, "shift change");
      std::snprintf(mark.bmUser, sizeof mark.bmUser, "op1");
      std::snprintf(mark.bmNote, sizeof mark.bmNote, "note %d", n);
      const std::string where = "bmTime = " + std::to_string(mark.bmTime);
      int64_t number = 0;
      if (!insert) {
        ASSERT_EQ(_db_mark_Insert(&mark), 1);
        const std::vector<std::string> numbers = QueryColumn(data_ / "mark.mdb", "SELECT bmNo FROM Bookmark_Table WHERE " + where);
        ASSERT_EQ(numbers.size(), 1u);
        number = std::stoll(numbers[0]);
      }
      int result = -1;
      {
        SyncFault f(data_ / "mark.mdb", fault);
        result = insert ? _db_mark_Insert(&mark) : _db_mark_Delete(&number);
        EXPECT_EQ(f.failed(), 1) << "no sync of mark.mdb's log failed";
      }
      EXPECT_EQ(result, 1);
      ExpectFoundOnlyWhenTheReaderLeft(fault);
      EXPECT_EQ(Rows("mark.mdb", where), insert ? 1u : 0u);
    }
  }
  EXPECT_EQ(IntegrityCheck(data_ / "mark.mdb"), "ok");
}

}  // namespace
}  // namespace reliability
