// _db_log_Search end to end: day files seeded with SQLite (logNo assigned by
// the table's AUTOINCREMENT), searched through the export. Covers the list
// limits, the page table, the filters, the failures that leave everything
// untouched, a failing statement, the reuse of a list and a page table, and
// searches beside other searches and beside the writer.
//
// The test plays the host, which never frees what the library put into a
// list or page table; to stay leak-free it releases them at the end the way
// the library allocates them (delete for items, delete[] for the arrays).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace fh = db_test::fake_host;

namespace {

struct Seed {
  int64_t time;
  int type;
  std::string note;
};

// Runs SQL on a database file; false on any error.
bool Exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Appends rows to a day file (made from the template when missing) and
// returns the logNo the database gave each.
std::vector<int64_t> AddRows(const fs::path& file, const std::vector<Seed>& rows) {
  if (!fs::exists(file)) fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", file);
  std::vector<int64_t> numbers;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)",
                         -1, &st, nullptr) == SQLITE_OK) {
    for (const Seed& r : rows) {
      sqlite3_bind_int64(st, 1, r.time);
      sqlite3_bind_int(st, 2, r.type);
      sqlite3_bind_text(st, 3, r.note.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) break;
      numbers.push_back(sqlite3_last_insert_rowid(db));
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return numbers;
}

std::vector<int64_t> AddNumberedRows(const fs::path& file, int count) {
  std::vector<Seed> rows;
  for (int i = 0; i < count; ++i) rows.push_back({1'000'000 + i, i % 4 + 1, "row " + std::to_string(i)});
  return AddRows(file, rows);
}

// A host's list and page table, zero-filled before their first search.
struct Results {
  DB_LOG_LIST list{};
  DB_LOG_PAGES pages{};
  Results() = default;
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;
  ~Results() {
    for (DB_LOG_ITEM* item : list.items) delete item;
    delete[] pages.firstLogNo;
    delete[] pages.lastLogNo;
  }
  std::vector<int64_t> Numbers() const {
    std::vector<int64_t> numbers;
    for (uint32_t i = 0; i < list.count; ++i) numbers.push_back(list.items[i]->logNo);
    return numbers;
  }
  // Every slot from count on is null.
  bool TailIsNull() const {
    for (uint32_t i = list.count; i < 512; ++i) {
      if (list.items[i] != nullptr) return false;
    }
    return true;
  }
};

uint32_t Low32(int64_t v) { return static_cast<uint32_t>(v); }

class LogSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_test::SeedDataDir(data_.path());
    fh::SetDataDir(data_.str());
    fh::SetDefaultDir(db_test::DefaultDir().string());
    fh::Freeze(fh::StampOfLocal(2024, 5, 10, 12));
    ASSERT_EQ(_db_utils_Init(), 1);
  }
  void TearDown() override {
    _db_utils_Exit();
    fh::Unfreeze();
    fh::SetDataDir("");
    fh::SetDefaultDir("");
  }
  fs::path Day(int d) const {
    char name[32];
    std::snprintf(name, sizeof name, "2024-05-%02d.mdb", d);
    return data_.path() / "Log" / name;
  }
  static DB_LOG_QUERY Query(int d, uint32_t pageSize = 0) {
    DB_LOG_QUERY q{};
    q.date.year = 2024;
    q.date.month = 5;
    q.date.day = static_cast<uint16_t>(d);
    q.pageSize = pageSize;
    return q;
  }

  db_test::TempDir data_;
  db_test::ScopedEnv key_{"DB_UTILS_MASTER_KEY_FILE", data_.str() + "/master.key"};
};

TEST_F(LogSearchTest, DefaultPageSizeFillsTheFirstPageAndThePageTable) {
  std::vector<int64_t> no = AddNumberedRows(Day(3), 250);
  ASSERT_EQ(no.size(), 250u);
  Results r;
  r.pages.reserved = 7;
  DB_LOG_QUERY q = Query(3);
  ASSERT_EQ(_db_log_Search(&q, &r.list, &r.pages), 1);

  EXPECT_EQ(q.pageSize, 100u);
  EXPECT_EQ(r.Numbers(), std::vector<int64_t>(no.begin(), no.begin() + 100));
  EXPECT_TRUE(r.TailIsNull());
  const DB_LOG_ITEM& item = *r.list.items[42];
  EXPECT_EQ(item.logTime, 1'000'042);
  EXPECT_EQ(item.logType, 42 % 4 + 1);
  EXPECT_STREQ(item.logNote, "row 42");

  EXPECT_EQ(r.pages.count, 3u);
  EXPECT_EQ(r.pages.reserved, 0u);
  EXPECT_EQ(r.pages.capacity, 1024u);
  EXPECT_EQ(std::memcmp(&r.pages.query, &q, sizeof q), 0);
  const uint32_t first[] = {Low32(no[0]), Low32(no[100]), Low32(no[200])};
  const uint32_t last[] = {Low32(no[99]), Low32(no[199]), Low32(no[249])};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(r.pages.firstLogNo[p], first[p]) << p;
    EXPECT_EQ(r.pages.lastLogNo[p], last[p]) << p;
  }

  // The same list and table again: both are freed and refilled.
  DB_LOG_QUERY again = Query(3, 60);
  again.logNoFrom = no[10];
  ASSERT_EQ(_db_log_Search(&again, &r.list, &r.pages), 1);
  EXPECT_EQ(again.pageSize, 60u);
  EXPECT_EQ(r.Numbers(), std::vector<int64_t>(no.begin() + 10, no.begin() + 70));
  EXPECT_TRUE(r.TailIsNull());
  EXPECT_EQ(r.pages.count, 4u);  // 240 rows, 60 a page
  EXPECT_EQ(r.pages.firstLogNo[3], Low32(no[190]));
  EXPECT_EQ(r.pages.lastLogNo[3], Low32(no[249]));
  EXPECT_EQ(r.pages.query.logNoFrom, no[10]);
}

// How many rows reach the list: min(pageSize, 511), pageSize 0 meaning 511
// without a page table; with one, the pages still cover every row.
TEST_F(LogSearchTest, ListLimits) {
  struct Case {
    int rows;
    uint32_t pageSize;
    bool withPages;
    uint32_t listed;
    uint32_t pageCount;
  } cases[] = {
      {250, 0, false, 250, 0},
      {600, 0, false, 511, 0},
      {600, 1000, true, 511, 1},
      {600, 20, false, 20, 0},
      {600, 511, true, 511, 2},
      {600, 512, true, 511, 2},
      {3, 0, true, 3, 1},
  };
  int day = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, pageSize " << c.pageSize);
    std::vector<int64_t> no = AddNumberedRows(Day(day), c.rows);
    Results r;
    DB_LOG_QUERY q = Query(day++, c.pageSize);
    ASSERT_EQ(_db_log_Search(&q, &r.list, c.withPages ? &r.pages : nullptr), 1);
    EXPECT_EQ(r.Numbers(), std::vector<int64_t>(no.begin(), no.begin() + c.listed));
    EXPECT_TRUE(r.TailIsNull());
    EXPECT_EQ(r.pages.count, c.pageCount);
    if (c.pageCount != 0) {
      EXPECT_EQ(r.pages.lastLogNo[c.pageCount - 1], Low32(no.back()));
    }
  }
}

// Pages beyond the first 1024 grow both arrays and keep the earlier entries;
// the pages hold the low 32 bits of logNo, the items all 64.
TEST_F(LogSearchTest, PageTableGrowsAndKeepsLowBitsOfLargeNumbers) {
  const int64_t base = (int64_t{1} << 32) + 5;
  ASSERT_TRUE(fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", Day(4)));
  ASSERT_TRUE(Exec(Day(4), "INSERT INTO Log_Table (logNo, logTime, logType, logNote) VALUES (" +
                               std::to_string(base) + ", -5, 1, 'before 1970')"));
  std::vector<int64_t> no = AddNumberedRows(Day(4), 1100);
  no.insert(no.begin(), base);
  ASSERT_EQ(no[1], base + 1);

  Results r;
  DB_LOG_QUERY q = Query(4, 1);
  ASSERT_EQ(_db_log_Search(&q, &r.list, &r.pages), 1);
  ASSERT_EQ(r.list.count, 1u);
  EXPECT_EQ(r.list.items[0]->logNo, base);
  EXPECT_EQ(r.list.items[0]->logTime, -5);
  EXPECT_EQ(r.pages.count, 1101u);
  EXPECT_EQ(r.pages.capacity, 2048u);
  for (uint32_t p = 0; p < r.pages.count; ++p) {
    ASSERT_EQ(r.pages.firstLogNo[p], Low32(no[p])) << p;
    ASSERT_EQ(r.pages.lastLogNo[p], Low32(no[p])) << p;
  }
  EXPECT_EQ(r.pages.firstLogNo[0], 5u);

  // A negative bound is written and compared as a signed number.
  DB_LOG_QUERY early = Query(4);
  early.logTimeTo = -1;
  ASSERT_EQ(_db_log_Search(&early, &r.list, nullptr), 1);
  EXPECT_EQ(r.Numbers(), std::vector<int64_t>{base});
}

TEST_F(LogSearchTest, Filters) {
  const char* notes[] = {"xaby", "ab", "a-b", "acb", "100% done", "100 done",
                         "it's a 'quote'; DELETE FROM Log", "plain", "b a", "zz"};
  std::vector<Seed> seeds;
  for (int i = 0; i < 10; ++i) seeds.push_back({1000 * (i + 1), i % 4 + 1, notes[i]});
  std::vector<int64_t> no = AddRows(Day(5), seeds);
  ASSERT_EQ(no.size(), 10u);

  struct Case {
    const char* name;
    void (*fill)(DB_LOG_QUERY&, const std::vector<int64_t>&);
    std::vector<int> rows;
  } cases[] = {
      {"logNoFrom 5 and exact 7: exact ignored",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>& n) { q.logNoFrom = n[4]; q.logNo = n[6]; },
       {4, 5, 6, 7, 8, 9}},
      {"exact logNo 7 and logType 3",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>& n) { q.logNo = n[6]; q.logType = 3; }, {6}},
      {"exact logNo whose type differs",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>& n) { q.logNo = n[7]; q.logType = 3; }, {}},
      {"logNo range", [](DB_LOG_QUERY& q, const std::vector<int64_t>& n) { q.logNoFrom = n[2]; q.logNoTo = n[4]; },
       {2, 3, 4}},
      {"logNoTo alone", [](DB_LOG_QUERY& q, const std::vector<int64_t>& n) { q.logNoTo = n[1]; }, {0, 1}},
      {"time range", [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { q.logTimeFrom = 3000; q.logTimeTo = 5000; },
       {2, 3, 4}},
      {"type", [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { q.logType = 2; }, {1, 5, 9}},
      {"fragment anywhere", [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "ab"); },
       {0, 1}},
      {"underscore is any one character",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "a_b"); }, {2, 3}},
      {"percent is any run",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "100%done"); }, {4, 5}},
      {"fragment and type", [](DB_LOG_QUERY& q, const std::vector<int64_t>&) {
         std::strcpy(q.logNote, "a");
         q.logType = 1;
       },
       {0, 8}},
      {"quotes and keywords are only text",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "'quote'; DELETE"); }, {6}},
      {"an injection attempt matches nothing",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "' OR 1=1 OR logNote LIKE '"); },
       {}},
      {"a second statement is not run",
       [](DB_LOG_QUERY& q, const std::vector<int64_t>&) { std::strcpy(q.logNote, "x'; DELETE FROM Log_Table; --"); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Results r;
    DB_LOG_QUERY q = Query(5);
    c.fill(q, no);
    ASSERT_EQ(_db_log_Search(&q, &r.list, nullptr), 1);
    std::vector<int64_t> expected;
    for (int i : c.rows) expected.push_back(no[i]);
    EXPECT_EQ(r.Numbers(), expected);
  }
  // Nothing was changed by the texts above.
  Results all;
  DB_LOG_QUERY q = Query(5);
  ASSERT_EQ(_db_log_Search(&q, &all.list, nullptr), 1);
  EXPECT_EQ(all.Numbers(), no);
}

// A note field of 64 characters without a terminator is read up to its
// 63rd character.
TEST_F(LogSearchTest, UnterminatedNoteFieldUsesItsFirst63Characters) {
  const std::string q63(63, 'q');
  std::vector<int64_t> no = AddRows(Day(6), {{1, 1, q63}, {2, 1, std::string(62, 'q') + "r"}, {3, 1, q63 + "q"}});
  Results r;
  DB_LOG_QUERY q = Query(6);
  std::memset(q.logNote, 'q', sizeof q.logNote);
  ASSERT_EQ(_db_log_Search(&q, &r.list, nullptr), 1);
  EXPECT_EQ(r.Numbers(), (std::vector<int64_t>{no[0], no[2]}));
}

// Failures before the statement leave the list, the page table and the
// query as they were.
TEST_F(LogSearchTest, FailuresBeforeTheStatementTouchNothing) {
  std::vector<int64_t> no = AddNumberedRows(Day(7), 5);
  // A day file whose table lacks a column fails the probe.
  ASSERT_TRUE(Exec(Day(8), "CREATE TABLE Log_Table (logNo INTEGER PRIMARY KEY, logTime INTEGER, logType INTEGER)"));

  Results r;
  DB_LOG_QUERY first = Query(7);
  ASSERT_EQ(_db_log_Search(&first, &r.list, &r.pages), 1);
  ASSERT_EQ(r.list.count, 5u);
  const DB_LOG_LIST listBefore = r.list;
  const DB_LOG_PAGES pagesBefore = r.pages;

  struct Case {
    const char* name;
    DB_LOG_QUERY query;
  } cases[] = {
      {"no day file", Query(9)},
      {"table without logNote", Query(8)},
      {"year 0", Query(7)},
      {"month 0", Query(7)},
      {"day 0", Query(0)},
  };
  cases[2].query.date.year = 0;
  cases[3].query.date.month = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    DB_LOG_QUERY before = c.query;
    EXPECT_EQ(_db_log_Search(&c.query, &r.list, &r.pages), 0);
    EXPECT_EQ(std::memcmp(&c.query, &before, sizeof before), 0);  // pageSize not defaulted
    EXPECT_EQ(std::memcmp(&r.list, &listBefore, sizeof listBefore), 0);
    EXPECT_EQ(std::memcmp(&r.pages, &pagesBefore, sizeof pagesBefore), 0);
  }
  EXPECT_FALSE(fs::exists(Day(9)));  // a search never creates a day file
}

// A statement that fails while the probe passes: Log_Table is a view whose
// second row cannot be computed. The probe reads only the first row; the
// search's ORDER BY must sort, so it computes every row and fails.
TEST_F(LogSearchTest, FailingStatementKeepsTheListAndEmptiesThePageTable) {
  AddNumberedRows(Day(11), 4);
  ASSERT_TRUE(Exec(Day(12),
                   "CREATE TABLE Base (id INTEGER PRIMARY KEY, n INTEGER, t INTEGER, ty INTEGER, note TEXT);"
                   "INSERT INTO Base VALUES (1, 1, 10, 1, 'fine'), (2, 2, 20, -9223372036854775807 - 1, 'bad');"
                   "CREATE VIEW Log_Table AS SELECT n AS logNo, t AS logTime, abs(ty) AS logType, "
                   "note AS logNote FROM Base;"));
  Results r;
  DB_LOG_QUERY first = Query(11, 2);
  ASSERT_EQ(_db_log_Search(&first, &r.list, &r.pages), 1);
  ASSERT_EQ(r.list.count, 2u);
  ASSERT_EQ(r.pages.count, 2u);
  const DB_LOG_LIST listBefore = r.list;

  DB_LOG_QUERY failing = Query(12);
  failing.logType = 9;
  EXPECT_EQ(_db_log_Search(&failing, &r.list, &r.pages), 1);
  EXPECT_EQ(std::memcmp(&r.list, &listBefore, sizeof listBefore), 0);
  EXPECT_EQ(r.pages.count, 0u);
  EXPECT_EQ(r.pages.capacity, 0u);
  EXPECT_EQ(r.pages.firstLogNo, nullptr);
  EXPECT_EQ(r.pages.lastLogNo, nullptr);
  EXPECT_EQ(failing.pageSize, 100u);
  EXPECT_EQ(std::memcmp(&r.pages.query, &failing, sizeof failing), 0);
}

TEST_F(LogSearchTest, SmallerResultFreesTheEarlierItems) {
  std::vector<int64_t> no = AddNumberedRows(Day(13), 40);
  Results r;
  DB_LOG_QUERY all = Query(13);
  ASSERT_EQ(_db_log_Search(&all, &r.list, nullptr), 1);
  ASSERT_EQ(r.list.count, 40u);

  DB_LOG_QUERY three = Query(13);
  three.logNoTo = no[2];
  ASSERT_EQ(_db_log_Search(&three, &r.list, nullptr), 1);
  EXPECT_EQ(r.Numbers(), std::vector<int64_t>(no.begin(), no.begin() + 3));
  EXPECT_TRUE(r.TailIsNull());

  DB_LOG_QUERY none = Query(13);
  none.logType = 99;
  ASSERT_EQ(_db_log_Search(&none, &r.list, &r.pages), 1);
  EXPECT_EQ(r.list.count, 0u);
  EXPECT_TRUE(r.TailIsNull());
  EXPECT_EQ(r.pages.count, 0u);
}

// Searches from several threads at once are serialised and each gets its
// own day's rows.
TEST_F(LogSearchTest, ConcurrentSearchesEachGetTheirOwnAnswer) {
  std::vector<int64_t> a = AddNumberedRows(Day(14), 150);
  std::vector<int64_t> b = AddNumberedRows(Day(15), 30);
  std::atomic<int> wrong{0};
  auto searcher = [&](int day, const std::vector<int64_t>& expected) {
    for (int i = 0; i < 20; ++i) {
      Results r;
      DB_LOG_QUERY q = Query(day);
      if (_db_log_Search(&q, &r.list, &r.pages) != 1 || r.Numbers() != std::vector<int64_t>(
              expected.begin(), expected.begin() + std::min<std::size_t>(100, expected.size())) ||
          r.pages.count != (expected.size() + 99) / 100 ||
          r.pages.lastLogNo[r.pages.count - 1] != Low32(expected.back())) {
        ++wrong;
      }
    }
  };
  std::thread t1(searcher, 14, std::cref(a));
  std::thread t2(searcher, 15, std::cref(b));
  std::thread t3(searcher, 14, std::cref(a));
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Searching today's file while the writer inserts into it: every search
// sees a consistent prefix of the rows, and nothing the writer wrote is lost.
TEST_F(LogSearchTest, SearchWhileTheWriterWritesTheSameDay) {
  const int total = 3000;
  std::thread writer([] {
    for (int i = 0; i < total; ++i) _db_log_Direct(5, ("w " + std::to_string(i)).c_str());
  });
  std::size_t seen = 0;
  int searches = 0;
  bool consistent = true;
  for (int attempt = 0; attempt < 1000 && searches < 200 && seen < static_cast<std::size_t>(total);
       ++attempt) {
    Results r;
    DB_LOG_QUERY q = Query(10);
    q.logType = 5;
    if (_db_log_Search(&q, &r.list, &r.pages) != 1) continue;  // file busy: try again
    ++searches;
    // Rows in logNo order, with notes of their own; pages cover them all.
    std::vector<int64_t> numbers = r.Numbers();
    for (std::size_t i = 1; i < numbers.size(); ++i) consistent &= numbers[i] > numbers[i - 1];
    for (uint32_t i = 0; i < r.list.count; ++i) {
      consistent &= std::string(r.list.items[i]->logNote) == "w " + std::to_string(i);
    }
    std::size_t rows = 0;
    for (uint32_t p = 0; p < r.pages.count; ++p) {
      consistent &= r.pages.firstLogNo[p] <= r.pages.lastLogNo[p];
      rows += r.pages.lastLogNo[p] - r.pages.firstLogNo[p] + 1;  // numbers are consecutive here
    }
    consistent &= rows >= seen;
    seen = rows;
  }
  writer.join();
  EXPECT_TRUE(consistent);
  EXPECT_GT(searches, 0);

  _db_utils_Exit();  // writes what is still queued
  ASSERT_EQ(_db_utils_Init(), 1);
  Results r;
  DB_LOG_QUERY q = Query(10, 1000);
  ASSERT_EQ(_db_log_Search(&q, &r.list, &r.pages), 1);
  ASSERT_EQ(r.pages.count, 3u);
  EXPECT_EQ(r.pages.lastLogNo[2] - r.pages.firstLogNo[0] + 1, static_cast<uint32_t>(total));
}

}  // namespace
