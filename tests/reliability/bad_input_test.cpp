// Bad input at every export: null pointers, fixed text fields without a
// terminator, texts far longer than any buffer, extreme numbers, and texts
// full of SQL syntax. Every export answers a clear 0 or the right result,
// stores text verbatim (cut only at its buffer) and never lets a text
// change a statement.
#include <climits>
#include <cstdint>
#include <functional>
#include <set>

#include "db_utils/host_services.h"
#include "store_fixture.h"

namespace reliability {
namespace {

// Starts the library before each test body. Tests that read log rows call Exit themselves first,
// because log calls only queue their text and the rows can be counted on in the day file once Exit
// has returned.
class BadInput : public StoreFixture {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test here runs its checks
  // against a library that did not start.
  void SetUp() override { ASSERT_EQ(_db_utils_Init(), 1); }
};

// Every export that needs a store, in one table: without a store (before
// the first Init, after Exit, Exit called twice or without Init) each
// answers 0 with sound arguments and leaves the caller's lists as they were;
// with the stores running, each refuses a null record or text pointer with 0
// and queues, stores or changes nothing.
class NoStoreOrNullPointer : public StoreFixture {};

// Runs one table of calls through four states: before Init, with the stores running (null rows
// only), after Exit and after a second Exit. The same callables are reused, so a difference
// between states can only come from the library.
TEST_F(NoStoreOrNullPointer, EveryExportAnswersZeroAndTouchesNothing) {
  DB_LOG_ITEM item{};
  item.logType = 1;
  std::strcpy(item.logNote, "x");
  DB_LOG_QUERY logQuery{};
  // A real calendar date matters here: a search for an impossible date is refused with 0 as well,
  // which would hide whether the missing store was the reason.
  logQuery.date = {2024, 5, 5, 10, 0, 0, 0, 0, 0};
  DB_USER_ITEM user{};
  std::strcpy(user.usUser, "a");
  std::strcpy(user.usPassword, "b");
  user.usLevel = 1;
  // These credentials belong to the administrator that Init creates, and the same query logs in
  // further down. Its 0 without a store is therefore not caused by a wrong name or password.
  DB_USER_QUERY userQuery{};
  std::strcpy(userQuery.usUser, "admin");
  std::strcpy(userQuery.usPassword, "tolbe");
  DB_MARK_ITEM mark{};
  std::strcpy(mark.bmName, "x");
  DB_MARK_QUERY markQuery{};
  std::strcpy(markQuery.bmName, "x");
  int64_t number = 1;
  // Lists as a host holds them after earlier searches: a count and an item
  // of its own, which no failed call may touch.
  DB_LOG_ITEM logKept{};
  // The count of 7 deliberately disagrees with the single filled slot, so a call that clears,
  // recounts or appends shows up. The item is a local variable, so this list must not go to a
  // search that succeeds and takes over the slots.
  DB_LOG_LIST logList{};
  logList.count = 7;
  logList.items[0] = &logKept;
  DB_USER_ITEM userKept{};
  DB_USER_LIST userList{};
  userList.count = 7;
  userList.items[0] = &userKept;
  DB_MARK_ITEM markKept{};
  DB_MARK_LIST markList{};
  markList.count = 7;
  markList.items[0] = &markKept;

  // The calls are stored as callables because each state has to run them afresh. Those that
  // capture do so by reference, so the records above must outlive the table. Login(0, null) counts
  // as a sound call despite its null: 0 means log out, which needs no query and returns 1 once a
  // store runs.
  struct Case {
    const char* call;
    std::function<int()> run;
    bool nullArgument;  // false: sound arguments, refused only for want of a store
  } cases[] = {
      {"_db_log_Insert(item)", [&] { return _db_log_Insert(&item); }, false},
      {"_db_log_Direct(7, x)", [] { return _db_log_Direct(7, "x"); }, false},
      {"_db_log_System(x)", [] { return _db_log_System("x"); }, false},
      {"_db_log_User(op1, x)", [] { return _db_log_User("op1", "x"); }, false},
      {"_db_log_Network(a, b)", [] { return _db_log_Network("a", "b"); }, false},
      {"_db_log_Event(2, x)", [] { return _db_log_Event(2, "x"); }, false},
      {"_db_log_Search(query, list, null)", [&] { return _db_log_Search(&logQuery, &logList, nullptr); }, false},
      {"_db_user_Insert(item)", [&] { return _db_user_Insert(&user); }, false},
      {"_db_user_Delete(1)", [&] { return _db_user_Delete(&number); }, false},
      {"_db_user_Update(item)", [&] { return _db_user_Update(&user); }, false},
      {"_db_user_Search(query, list)", [&] { return _db_user_Search(&userQuery, &userList); }, false},
      {"_db_user_Login(1, query)", [&] { return _db_user_Login(1, &userQuery); }, false},
      {"_db_user_Login(0, null)", [] { return _db_user_Login(0, nullptr); }, false},
      {"_db_mark_Insert(item)", [&] { return _db_mark_Insert(&mark); }, false},
      {"_db_mark_Delete(1)", [&] { return _db_mark_Delete(&number); }, false},
      {"_db_mark_Search(query, list)", [&] { return _db_mark_Search(&markQuery, &markList); }, false},

      {"_db_log_Insert(null)", [] { return _db_log_Insert(nullptr); }, true},
      {"_db_log_Direct(1, null)", [] { return _db_log_Direct(1, nullptr); }, true},
      {"_db_log_System(null)", [] { return _db_log_System(nullptr); }, true},
      {"_db_log_User(null, x)", [] { return _db_log_User(nullptr, "x"); }, true},
      {"_db_log_User(x, null)", [] { return _db_log_User("x", nullptr); }, true},
      {"_db_log_Network(null, x)", [] { return _db_log_Network(nullptr, "x"); }, true},
      {"_db_log_Network(x, null)", [] { return _db_log_Network("x", nullptr); }, true},
      {"_db_log_Event(0, null)", [] { return _db_log_Event(0, nullptr); }, true},
      {"_db_log_SystemForced(null)", [] { return _db_log_SystemForced(nullptr); }, true},
      {"_db_log_Search(null, list, null)", [&] { return _db_log_Search(nullptr, &logList, nullptr); }, true},
      {"_db_log_Search(query, null, null)", [&] { return _db_log_Search(&logQuery, nullptr, nullptr); }, true},
      {"_db_user_Insert(null)", [] { return _db_user_Insert(nullptr); }, true},
      {"_db_user_Update(null)", [] { return _db_user_Update(nullptr); }, true},
      {"_db_user_Delete(null)", [] { return _db_user_Delete(nullptr); }, true},
      {"_db_user_Search(null, list)", [&] { return _db_user_Search(nullptr, &userList); }, true},
      {"_db_user_Search(query, null)", [&] { return _db_user_Search(&userQuery, nullptr); }, true},
      {"_db_user_Search(null, null)", [] { return _db_user_Search(nullptr, nullptr); }, true},
      {"_db_user_Login(1, null)", [] { return _db_user_Login(1, nullptr); }, true},
      {"_db_mark_Insert(null)", [] { return _db_mark_Insert(nullptr); }, true},
      {"_db_mark_Delete(null)", [] { return _db_mark_Delete(nullptr); }, true},
      {"_db_mark_Search(null, list)", [&] { return _db_mark_Search(nullptr, &markList); }, true},
      {"_db_mark_Search(query, null)", [&] { return _db_mark_Search(&markQuery, nullptr); }, true},
      {"_db_mark_Search(null, null)", [] { return _db_mark_Search(nullptr, nullptr); }, true},
  };
  // Slot 1 is checked besides slot 0 because a result appended behind the kept item would leave
  // slot 0 intact. EXPECT rather than ASSERT lets one run report all the damaged lists.
  auto expectListsKept = [&](const char* when) {
    EXPECT_EQ(logList.count, 7u) << when;
    EXPECT_EQ(logList.items[0], &logKept) << when;
    EXPECT_EQ(logList.items[1], nullptr) << when;
    EXPECT_EQ(userList.count, 7u) << when;
    EXPECT_EQ(userList.items[0], &userKept) << when;
    EXPECT_EQ(userList.items[1], nullptr) << when;
    EXPECT_EQ(markList.count, 7u) << when;
    EXPECT_EQ(markList.items[0], &markKept) << when;
    EXPECT_EQ(markList.items[1], nullptr) << when;
  };
  // Runs both groups, since without a store null arguments must give 0 too. The login check
  // matters most after Exit, when a user had been logged in and must be gone.
  auto runAll = [&](const char* when) {
    for (const Case& c : cases) EXPECT_EQ(c.run(), 0) << c.call << " " << when;
    EXPECT_EQ(_db_user_GetLoginUser(), nullptr) << when;
    expectListsKept(when);
  };

  _db_utils_Exit();  // without Init, and twice: harmless
  _db_utils_Exit();
  runAll("before Init");
  // Refused log calls must not create the day file as a side effect either.
  EXPECT_FALSE(fs::exists(Today()));

  ASSERT_EQ(_db_utils_Init(), 1);
  // The sound rows are left out here because they would succeed: Delete(1) and the inserts would
  // change the tables counted below, and the searches would overwrite the kept lists.
  for (const Case& c : cases) {
    if (c.nullArgument) {
      EXPECT_EQ(c.run(), 0) << c.call << " while the stores run";
    }
  }
  expectListsKept("while the stores run");
  EXPECT_EQ(_db_user_Login(0, nullptr), 1);  // logging out reads no query
  // Leaves a user logged in on purpose. Without this, the null login user expected after Exit
  // would prove nothing.
  ASSERT_EQ(_db_user_Login(1, &userQuery), 1);
  ASSERT_NE(_db_user_GetLoginUser(), nullptr);
  // Exit comes before the notes are read, so an empty result means nothing was queued and not
  // merely that the writer was late.
  _db_utils_Exit();
  EXPECT_TRUE(Notes(Today()).empty());  // nothing was queued
  // Only the administrator that Init creates may be there; a second name would mean that a refused
  // insert still wrote a row.
  EXPECT_EQ(QueryColumn(data_ / "user.mdb", "SELECT usUser FROM User_Table"),
            std::vector<std::string>{"admin"});
  EXPECT_EQ(QueryColumn(data_ / "mark.mdb", "SELECT count(*) FROM Bookmark_Table"),
            std::vector<std::string>{"0"});

  runAll("after Exit");  // the login state went with the store
  _db_utils_Exit();
  runAll("after a second Exit");
}

// Each array is filled to its last byte, leaving no terminator. Different letters per field make a
// read past the end visible as foreign characters in the stored text.
TEST_F(BadInput, UnterminatedFieldsAreReadOnlyWithinTheirBounds) {
  DB_USER_ITEM user{};
  std::memset(user.usName, 'N', sizeof user.usName);
  std::memset(user.usUser, 'U', sizeof user.usUser);
  std::memset(user.usPassword, 'P', sizeof user.usPassword);
  user.usLevel = 1;
  ASSERT_EQ(_db_user_Insert(&user), 1);
  auto names = QueryColumn(data_ / "user.mdb", "SELECT usName FROM User_Table WHERE usName LIKE 'N%'");
  EXPECT_EQ(names, std::vector<std::string>{std::string(63, 'N')});  // cut at the 64-byte field

  // The query is as overlong as the record was. It matches only if both are cut by the same rule:
  // 64 bytes of U become 63 on insert and 63 on search.
  DB_USER_QUERY query{};
  std::memset(query.usUser, 'U', sizeof query.usUser);
  std::memset(query.usPassword, 'P', sizeof query.usPassword);
  UserList found;
  ASSERT_EQ(_db_user_Search(&query, &found.list), 1);
  ASSERT_EQ(found.list.count, 1u);
  EXPECT_EQ(_db_user_Login(1, &query), 1);

  {  // the list hands its items back before Exit
    DB_MARK_ITEM mark{};
    std::memset(mark.bmName, 'B', sizeof mark.bmName);
    std::memset(mark.bmUser, 'O', sizeof mark.bmUser);
    std::memset(mark.bmNote, 'T', sizeof mark.bmNote);
    ASSERT_EQ(_db_mark_Insert(&mark), 1);
    DB_MARK_QUERY markQuery{};
    std::memset(markQuery.bmName, 'B', sizeof markQuery.bmName);
    std::memset(markQuery.bmUser, 'O', sizeof markQuery.bmUser);
    std::memset(markQuery.bmNote, 'T', sizeof markQuery.bmNote);
    MarkList marks;
    ASSERT_EQ(_db_mark_Search(&markQuery, &marks.list), 1);
    ASSERT_EQ(marks.list.count, 1u);
    // strnlen stops at the field size, so a missing terminator would give 64 and fail the check
    // instead of running on into other memory.
    EXPECT_EQ(strnlen(marks.list.items[0]->bmName, 64), 63u);  // delivered terminated
    // Joining the three columns checks them in one row, and the bars show where each field ends,
    // so a letter that slipped into the next field would be noticed.
    EXPECT_EQ(QueryColumn(data_ / "mark.mdb",
                          "SELECT bmName || '|' || bmUser || '|' || bmNote FROM Bookmark_Table"),
              std::vector<std::string>{std::string(63, 'B') + "|" + std::string(63, 'O') + "|" +
                                       std::string(63, 'T')});
  }
  DB_LOG_ITEM item{};
  // The stamp decides which day file receives the row, so it has to be the current time for the
  // note to turn up in today's file.
  _host_time_Now(&item.logTime);
  item.logType = 5;
  std::memset(item.logNote, 'L', sizeof item.logNote);
  EXPECT_EQ(_db_log_Insert(&item), 1);
  _db_utils_Exit();
  EXPECT_EQ(Notes(Today()), std::vector<std::string>{std::string(127, 'L')});  // the 128-byte note
}

// The cut applies to the finished note, prefix included. "ID:" takes 3 of the 127 characters and
// leaves 124 for the text; "Channel 4 - " takes 12 and leaves 115. In the User and Network calls
// the second text is pushed out completely.
TEST_F(BadInput, TextsOf100KilobytesAreCutAtTheNote) {
  const std::string huge(100 * 1024, 'h');
  const char* h = huge.c_str();
  // The calls run while this array is being initialised, in the order written, and their results
  // are kept for checking after Exit. Event numbers channels from 0 but writes them from 1, so
  // channel 3 appears as 4.
  struct Case {
    const char* call;
    int result;
    std::string note;
  } cases[] = {
      {"System", _db_log_System(h), huge.substr(0, 127)},
      {"Direct", _db_log_Direct(9, h), huge.substr(0, 127)},
      {"User", _db_log_User(h, h), ("ID:" + huge).substr(0, 127)},
      {"Network", _db_log_Network(h, "x"), huge.substr(0, 127)},
      {"Event", _db_log_Event(3, h), ("Channel 4 - " + huge).substr(0, 127)},
      {"SystemForced", _db_log_SystemForced(h), huge.substr(0, 127)},
  };
  _db_utils_Exit();
  // Four of the six notes are the same 127 letters, so a plain set would hide a lost row. A
  // multiset counts duplicates and still ignores order, which may differ between the queued rows
  // and the forced one.
  std::multiset<std::string> stored;
  for (const std::string& n : Notes(Today())) stored.insert(n);
  std::multiset<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 1) << c.call;
    expected.insert(c.note);
  }
  EXPECT_EQ(stored, expected);
}

TEST_F(BadInput, ExtremeNumbersAreStoredOrRefusedButNeverBlockTheLog) {
  // Log: channels and types at the ends of int, stamps at the ends of int64.
  EXPECT_EQ(_db_log_Event(INT_MAX, "max"), 1);
  EXPECT_EQ(_db_log_Event(INT_MIN, "min"), 1);
  EXPECT_EQ(_db_log_Direct(INT_MIN, "type min"), 1);
  // The stamp is repeated in the note, so each row can be found by its text later and its stored
  // time compared. Insert must accept all four, even those that no calendar can express.
  for (int64_t stamp : {INT64_MAX, INT64_MIN, int64_t{-1}, int64_t{0}}) {
    DB_LOG_ITEM item{};
    item.logTime = stamp;
    item.logType = 1;
    std::snprintf(item.logNote, sizeof item.logNote, "stamp %lld", static_cast<long long>(stamp));
    EXPECT_EQ(_db_log_Insert(&item), 1);
  }
  // Queued behind the odd items as a probe: if one of them stopped the writer, this note would be
  // missing after Exit.
  EXPECT_EQ(_db_log_System("after the extremes"), 1);

  // Bookmarks: stamps at the ends of int64 stored and found by bounds that
  // reach the ends too.
  for (int64_t t : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, INT64_MAX}) {
    DB_MARK_ITEM m{};
    m.bmTime = t;
    std::strcpy(m.bmName, "edge");
    ASSERT_EQ(_db_mark_Insert(&m), 1);
  }
  // The neighbouring stamps INT64_MIN and INT64_MIN + 1 expose a bound that is off by one. With no
  // lower bound and an upper bound of INT64_MIN, only the first qualifies, so the count is 1;
  // letting in its neighbour would give 2.
  struct MarkCase {
    int64_t from, to, no;
    unsigned count;
  } markCases[] = {
      {0, 0, 0, 4},                  // 0 is "no bound"
      {INT64_MIN, INT64_MAX, 0, 4},  // bounds at the very ends include the ends
      {INT64_MAX, 0, 0, 1},
      {0, INT64_MIN, 0, 1},
      {-1, -1, 0, 1},
      {0, 0, INT64_MAX, 0},
      {0, 0, INT64_MIN, 0},
  };
  for (const MarkCase& c : markCases) {
    DB_MARK_QUERY q{};
    std::strcpy(q.bmName, "edge");
    q.timeFrom = c.from;
    q.timeTo = c.to;
    q.bmNo = c.no;
    MarkList found;
    // A search that finds nothing still succeeds: it returns 1 with a count of 0, while a return
    // of 0 means the query was refused.
    EXPECT_EQ(_db_mark_Search(&q, &found.list), 1) << c.from << ".." << c.to << " no " << c.no;
    EXPECT_EQ(found.list.count, c.count) << c.from << ".." << c.to << " no " << c.no;
  }
  // No row carries any of these numbers, so Delete reports 0. The stamps read next show that the
  // four bookmarks are still there.
  for (int64_t no : {INT64_MIN, INT64_MAX, int64_t{0}, int64_t{-1}}) {
    EXPECT_EQ(_db_mark_Delete(&no), 0) << no;
    EXPECT_EQ(_db_user_Delete(&no), 0) << no;
  }
  auto stamps = QueryColumn(data_ / "mark.mdb", "SELECT bmTime FROM Bookmark_Table ORDER BY bmNo");
  EXPECT_EQ(stamps, (std::vector<std::string>{std::to_string(INT64_MIN), std::to_string(INT64_MIN + 1),
                                              "-1", std::to_string(INT64_MAX)}));

  // Accounts: every unsigned field at its maximum comes back whole.
  DB_USER_ITEM u{};
  std::strcpy(u.usUser, "max");
  std::strcpy(u.usPassword, "pw");
  // SQLite's own integers are signed 64-bit, so UINT64_MAX does not fit as a positive number. The
  // check is that all the bits survive the round trip, without clamping or loss of the top bit.
  u.usLevel = UINT32_MAX;
  u.usPwrFun = UINT64_MAX;
  u.usPwrScr = UINT64_MAX;
  ASSERT_EQ(_db_user_Insert(&u), 1);
  DB_USER_QUERY q{};
  std::strcpy(q.usUser, "max");
  std::strcpy(q.usPassword, "pw");
  UserList found;
  ASSERT_EQ(_db_user_Search(&q, &found.list), 1);
  ASSERT_EQ(found.list.count, 1u);
  EXPECT_EQ(found.list.items[0]->usLevel, UINT32_MAX);
  EXPECT_EQ(found.list.items[0]->usPwrFun, UINT64_MAX);
  EXPECT_EQ(found.list.items[0]->usPwrScr, UINT64_MAX);

  // The log item after the extremes is written: no stamp holds the writer.
  _db_utils_Exit();
  auto notes = Notes(Today());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "after the extremes"), notes.end())
      << "trace: " << (fh::TraceLines().empty() ? "" : fh::TraceLines().front());
  // Where the stamped rows went: the ends of int64 have no calendar date and
  // go into the file of the day they were written (today), -1 and 0 into
  // the files of their own dates; every stamp is stored unchanged.
  auto dayOf = [this](int64_t stamp) {
    // The date of a stamp depends on the local time zone, so the expected file is worked out with
    // the host's own conversion and not written as a fixed date.
    CALTIME d{};
    _host_time_ToLocal(&stamp, 0, &d);
    return Day(d.year, d.month, d.day);
  };
  struct Placed {
    int64_t stamp;
    fs::path file;
  } placed[] = {
      {INT64_MAX, Today()}, {INT64_MIN, Today()}, {-1, dayOf(-1)}, {0, dayOf(0)},
  };
  // The note is rebuilt from the stamp exactly as it was formatted on insert. It holds only digits
  // and perhaps a minus sign, so it can be put into the statement without escaping.
  for (const Placed& p : placed) {
    const std::string note = "stamp " + std::to_string(p.stamp);
    EXPECT_EQ(QueryColumn(p.file, "SELECT logTime FROM Log_Table WHERE logNote = '" + note + "'"),
              std::vector<std::string>{std::to_string(p.stamp)})
        << note << " in " << p.file;
  }
  // A date left at zero would have produced this file name, so its absence shows that the
  // undatable stamps were caught before a file was chosen.
  EXPECT_FALSE(fs::exists(data_ / "Log" / "0000-00-00.mdb"));
  // INT64_MAX and INT64_MIN are inserted one after the other, so they form a single run and two
  // items give one trace line.
  EXPECT_EQ(TraceCount("no calendar date"), 1);  // one run of such items
  // The channel is written plus one, which wraps at the top of int: INT_MAX appears as
  // -2147483648, while INT_MIN appears as -2147483647.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Channel-2147483648 - max"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Channel-2147483647 - min"), notes.end());
  EXPECT_EQ(QueryColumn(Today(), "SELECT logType FROM Log_Table WHERE logNote = 'type min'"),
            std::vector<std::string>{std::to_string(INT_MIN)});
}

TEST_F(BadInput, LogSearchWithExtremeQueriesAnswersZeroOrTheRightRows) {
  for (const char* text : {"plain", "x' OR '1'='1", "100%", "a_b", "; DROP TABLE Log_Table; --"}) {
    EXPECT_EQ(_db_log_System(text), 1);
  }
  _db_utils_Exit();  // all five written
  ASSERT_EQ(_db_utils_Init(), 1);
  // Taken once and copied into each query, so all the searches ask for the same day.
  const CALTIME today = [] {
    CALTIME c{};
    _host_time_NowLocal(&c, 0);
    return c;
  }();
  // The note filter looks for a part of the text, so "; DROP TABLE" finds the one longer note
  // containing it. For the quoted text the count is the proof: as plain text it matches 1 row,
  // whereas a condition that escaped into the statement would match all 5.
  struct Case {
    const char* what;
    // Changes a field or a pair of bounds in an otherwise plain query for today, so an unexpected
    // result points to that change.
    std::function<void(DB_LOG_QUERY&)> set;
    int result;
    int count;  // -1: not checked (result 0)
  } cases[] = {
      {"the whole day", [](DB_LOG_QUERY&) {}, 1, 5},
      {"pageSize 0xFFFFFFFF", [](DB_LOG_QUERY& q) { q.pageSize = 0xFFFFFFFFu; }, 1, 5},
      {"year 0", [](DB_LOG_QUERY& q) { q.date.year = 0; }, 0, -1},
      {"month 13", [](DB_LOG_QUERY& q) { q.date.month = 13; }, 0, -1},
      {"day 0", [](DB_LOG_QUERY& q) { q.date.day = 0; }, 0, -1},
      {"year 65535", [](DB_LOG_QUERY& q) { q.date.year = 65535; }, 0, -1},
      {"logNo bounds at the ends", [](DB_LOG_QUERY& q) { q.logNoFrom = INT64_MIN; q.logNoTo = INT64_MAX; }, 1, 5},
      {"logNoFrom INT64_MAX", [](DB_LOG_QUERY& q) { q.logNoFrom = INT64_MAX; }, 1, 0},
      {"logNoTo INT64_MIN", [](DB_LOG_QUERY& q) { q.logNoTo = INT64_MIN; }, 1, 0},
      {"time bounds at the ends", [](DB_LOG_QUERY& q) { q.logTimeFrom = INT64_MIN; q.logTimeTo = INT64_MAX; }, 1, 5},
      {"logNo INT64_MIN", [](DB_LOG_QUERY& q) { q.logNo = INT64_MIN; }, 1, 0},
      {"logType INT32_MIN", [](DB_LOG_QUERY& q) { q.logType = INT32_MIN; }, 1, 0},
      {"note with a quote", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "x' OR '1'='1"); }, 1, 1},
      {"note ; DROP", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "; DROP TABLE"); }, 1, 1},
      {"note %: a wildcard, kept", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "%"); }, 1, 5},
      {"note _: a wildcard, kept", [](DB_LOG_QUERY& q) { std::strcpy(q.logNote, "a_b"); }, 1, 1},
      {"note unterminated", [](DB_LOG_QUERY& q) { std::memset(q.logNote, 'z', sizeof q.logNote); }, 1, 0},
  };
  DB_LOG_LIST list{};
  DB_LOG_PAGES pages{};
  for (const Case& c : cases) {
    // Each query runs without and with a page table, and both must agree. The cast gives the null
    // the same type as &pages, which the braced list needs to deduce its element type.
    for (DB_LOG_PAGES* table : {static_cast<DB_LOG_PAGES*>(nullptr), &pages}) {
      DB_LOG_QUERY q{};
      q.date = today;
      c.set(q);
      // Cleared before each search so that a count left by the previous one cannot pass for this
      // one's result.
      list.count = 0;
      EXPECT_EQ(_db_log_Search(&q, &list, table), c.result) << c.what;
      if (c.result == 1) {
        EXPECT_EQ(static_cast<int>(list.count), c.count) << c.what;
      }
    }
  }
  // The table is still there and whole.
  EXPECT_EQ(QueryColumn(Today(), "SELECT count(*) FROM Log_Table"), std::vector<std::string>{"5"});
  // Hand back the items and page arrays: a search that matches nothing.
  DB_LOG_QUERY none{};
  none.date = today;
  none.logNo = -1;
  EXPECT_EQ(_db_log_Search(&none, &list, &pages), 1);
  // A null array here shows that an empty result also releases the page table filled by the
  // earlier searches.
  EXPECT_EQ(pages.firstLogNo, nullptr);
}

// Texts that look like SQL, LIKE wildcards, quotes, markers and non-ASCII.
const char* const kHostileTexts[] = {
    "x' OR '1'='1",
    "'; DROP TABLE Bookmark_Table; --",
    "Robert'); DELETE FROM User_Table; --",
    "\" OR \"\"=\"",
    "%",
    "_",
    "a%b_c\\",
    "; SELECT * FROM sqlite_master;",
    "?",
    ":name @p $1 ?2",
    "[x] `y` {z}",
    "/* comment */ -- tail",
    "UNION SELECT usUser FROM User_Table",
    "\xC3\xA9\xE6\xBC\xA2 \xF0\x9F\x94\x94",
    "tab\there\nnewline",
};

// All texts are inserted before the first search, so each search has the other fourteen as
// possible false matches. A name of "%" treated as a pattern would find all 15 bookmarks instead
// of 1.
TEST_F(BadInput, HostileTextsAreStoredVerbatimAndMatchOnlyThemselves) {
  for (const char* text : kHostileTexts) {
    DB_MARK_ITEM m{};
    // The text goes through "%s" because several contain percent signs and must not act as the
    // format. All are shorter than the fields, so nothing is cut and the later comparisons can use
    // the full text.
    std::snprintf(m.bmName, sizeof m.bmName, "%s", text);
    std::snprintf(m.bmUser, sizeof m.bmUser, "%s", text);
    std::snprintf(m.bmNote, sizeof m.bmNote, "%s", text);
    ASSERT_EQ(_db_mark_Insert(&m), 1) << text;
    DB_USER_ITEM u{};
    std::snprintf(u.usName, sizeof u.usName, "%s", text);
    std::snprintf(u.usUser, sizeof u.usUser, "%s", text);
    std::snprintf(u.usPassword, sizeof u.usPassword, "%s", text);
    u.usLevel = 1;
    ASSERT_EQ(_db_user_Insert(&u), 1) << text;
    EXPECT_EQ(_db_log_System(text), 1);
    EXPECT_EQ(_db_log_User(text, text), 1);
  }
  for (const char* text : kHostileTexts) {
    // Name and user are compared for equality: exactly the one bookmark.
    DB_MARK_QUERY q{};
    // The note stays empty in the query and so sets no condition: the bookmark is found although
    // its own note is filled.
    std::snprintf(q.bmName, sizeof q.bmName, "%s", text);
    std::snprintf(q.bmUser, sizeof q.bmUser, "%s", text);
    MarkList found;
    ASSERT_EQ(_db_mark_Search(&q, &found.list), 1) << text;
    ASSERT_EQ(found.list.count, 1u) << text;
    EXPECT_STREQ(found.list.items[0]->bmName, text);
    EXPECT_STREQ(found.list.items[0]->bmUser, text);
    EXPECT_STREQ(found.list.items[0]->bmNote, text);

    DB_USER_QUERY uq{};
    std::snprintf(uq.usUser, sizeof uq.usUser, "%s", text);
    std::snprintf(uq.usPassword, sizeof uq.usPassword, "%s", text);
    UserList users;
    ASSERT_EQ(_db_user_Search(&uq, &users.list), 1) << text;
    ASSERT_EQ(users.list.count, 1u) << text;
    EXPECT_STREQ(users.list.items[0]->usName, text);
    EXPECT_STREQ(users.list.items[0]->usPassword, text);
    // Each login follows the last without a logout in between, so the user read back must be the
    // new one and not the one from the previous round.
    EXPECT_EQ(_db_user_Login(1, &uq), 1) << text;
    ASSERT_NE(_db_user_GetLoginUser(), nullptr);
    EXPECT_STREQ(_db_user_GetLoginUser()->usUser, text);
  }
  // A wrong password never logs in, whatever it looks like.
  DB_USER_QUERY wrong{};
  // This user name exists, having been inserted above, so the refusal can only come from the
  // password.
  std::strcpy(wrong.usUser, "x' OR '1'='1");
  std::strcpy(wrong.usPassword, "' OR '1'='1");
  EXPECT_EQ(_db_user_Login(1, &wrong), 0);

  const std::size_t n = std::size(kHostileTexts);
  EXPECT_EQ(QueryColumn(data_ / "mark.mdb", "SELECT count(*) FROM Bookmark_Table"),
            std::vector<std::string>{std::to_string(n)});
  // The administrator plus one account per text.
  EXPECT_EQ(QueryColumn(data_ / "user.mdb", "SELECT count(*) FROM User_Table"),
            std::vector<std::string>{std::to_string(n + 1)});
  _db_utils_Exit();
  auto notes = Notes(Today());
  // ASSERT is needed because the loop below indexes up to 2n - 1 and would run off a shorter list.
  ASSERT_EQ(notes.size(), 2 * n);
  // The notes keep the order of the calls, two per text: the System note at the even index, the
  // User note after it. For i = 4, notes[8] is "%" and notes[9] is "ID:% - %".
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(notes[2 * i], kHostileTexts[i]);
    EXPECT_EQ(notes[2 * i + 1], std::string("ID:") + kHostileTexts[i] + " - " + kHostileTexts[i]);
  }
}

}  // namespace
}  // namespace reliability
