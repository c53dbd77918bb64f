/*
 * Builds the records, database rows and directories that the bookmark tests work on. Item and
 * Query pack strings into the fixed-size fields of the records that the tests pass to the exports.
 * InsertDirectly and InsertManyDirectly go through WriteRows instead, which opens the seeded
 * database file on its own SQLite connection. The environment variables must be set before
 * _db_utils_Init runs, so BookmarkStore::SetUp runs the base set-up first and starts the stores
 * only if that passed.
 */
#include "bookmark_fixture.h"

#include <sqlite3.h>

#include <cstring>

namespace fs = std::filesystem;

namespace mark_test {
namespace {

// Cuts text to 63 bytes so that the last byte of the field stays zero: a 70-character text leaves
// 63 characters and the terminator.
void Put(char (&field)[64], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

template <class Get>
auto Collect(DB_MARK_LIST* list, Get get) {
  // decltype does not evaluate its operand, so an empty list with a null items[0] is not
  // dereferenced here.
  std::vector<decltype(get(*list->items[0]))> out;
  for (uint32_t i = 0; i < list->count; ++i) out.push_back(get(*list->items[i]));
  return out;
}

struct Row {
  int64_t time;
  std::string name, user, note;
};

// Writes rows with the SQLite API, past the driver and the exports.
void WriteRows(const fs::path& file, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Without a transaction around the loop SQLite would commit after each row, which is slow for a
  // few hundred of them.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (?, ?, ?, ?)", -1,
      &stmt, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
  for (const Row& row : rows) {
    // After a failed prepare there is no statement to bind to; leaving the loop still lets the
    // commit and the close below run.
    if (rc != SQLITE_OK) break;
    sqlite3_bind_int64(stmt, 1, row.time);
    sqlite3_bind_text(stmt, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, row.user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, row.note.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    // SQLite refuses new bindings on a stepped statement until it is reset.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace

DB_MARK_ITEM Item(const std::string& name, int64_t time, const std::string& user,
                  const std::string& note) {
  DB_MARK_ITEM item{};
  item.bmTime = time;
  Put(item.bmName, name);
  Put(item.bmUser, user);
  Put(item.bmNote, note);
  return item;
}

DB_MARK_QUERY Query(const std::string& name, int64_t from, int64_t to, int64_t no,
                    const std::string& user, const std::string& note) {
  DB_MARK_QUERY query{};
  query.timeFrom = from;
  query.timeTo = to;
  query.bmNo = no;
  Put(query.bmName, name);
  Put(query.bmUser, user);
  Put(query.bmNote, note);
  return query;
}

OwnedList::~OwnedList() {
  // The name must not be empty: a search with an empty name fails and leaves the items in the
  // list.
  DB_MARK_QUERY none = Query("\x01 no bookmark has this name");
  _db_mark_Search(&none, list.get());
}

std::vector<int64_t> Numbers(DB_MARK_LIST* list) {
  return Collect(list, [](const DB_MARK_ITEM& i) { return i.bmNo; });
}
std::vector<int64_t> Times(DB_MARK_LIST* list) {
  return Collect(list, [](const DB_MARK_ITEM& i) { return i.bmTime; });
}
std::vector<std::string> Notes(DB_MARK_LIST* list) {
  return Collect(list, [](const DB_MARK_ITEM& i) { return std::string(i.bmNote); });
}

void BookmarkEnvironment::SetUp() {
  const fs::path source = db_test::DefaultDir();
  // Both come with every build that builds these tests: a missing one is a
  // build fault, not a reason to pass.
  ASSERT_TRUE(fs::exists(source / "mark.mdb")) << "the bookmark template is not built: " << source;
  ASSERT_TRUE(fs::exists(db_test::BuildDir() / "etc" / "odbcinst.ini"))
      << "the ODBC driver registration is not built";
  fs::create_directories(defaults());
  fs::copy(source, defaults(), fs::copy_options::recursive);
  db_test::SeedDataDir(data());
  // Kept as members so that both settings outlive SetUp and still exist when TearDown stops the
  // stores.
  dataEnv_ = std::make_unique<db_test::ScopedEnv>("DB_UTILS_DATA_DIR", data().string());
  defaultEnv_ = std::make_unique<db_test::ScopedEnv>("DB_UTILS_DEFAULT_DIR", defaults().string());
}

void BookmarkEnvironment::TearDown() { _db_utils_Exit(); }

void BookmarkEnvironment::Insert(const DB_MARK_ITEM& item) {
  ASSERT_EQ(_db_mark_Insert(&item), 1) << "insert of " << item.bmName;
}

void BookmarkEnvironment::InsertDirectly(int64_t time, const std::string& name,
                                         const std::string& user, const std::string& note) {
  WriteRows(markDb(), {Row{time, name, user, note}});
}

void BookmarkEnvironment::InsertManyDirectly(const std::string& name, int64_t firstTime,
                                             int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) rows.push_back(Row{firstTime + i, name, "op", ""});
  WriteRows(markDb(), rows);
}

void BookmarkStore::SetUp() {
  BookmarkEnvironment::SetUp();
  // A fatal ASSERT in the base SetUp only returns from that function, so without this check the
  // stores would start on a half-built directory.
  if (HasFatalFailure()) return;
  ASSERT_EQ(_db_utils_Init(), 1);
}

}  // namespace mark_test
