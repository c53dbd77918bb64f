// The bookmark exports end to end: through _db_utils_Init, the ODBC driver
// and the bookmark database in a fresh data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bookmark_fixture.h"
#include "db_utils/db_utils.h"

namespace fs = std::filesystem;
using namespace mark_test;

TEST_F(BookmarkStore, SearchDeliversAtMost255ItemsInNumberOrder) {
  // With the bulk below, 300 rows named cam1 carry the times 999 to 1298. The 255 lowest numbers
  // belong to the times 999 to 999 + 254 = 1253, and the cam2 rows must not appear among them.
  Insert(Item("cam1", 999));  // one through the export, the bulk beside it
  InsertManyDirectly("cam1", 1000, 299);
  InsertManyDirectly("cam2", 5, 3);
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 255u);
  // The slot after the last delivered item stays null, which is where a later clearing stops.
  EXPECT_EQ(list->items[255], nullptr);
  std::vector<int64_t> numbers = Numbers(list.get());
  // adjacent_find looks for a pair that does not ascend, so reaching the end proves a strict
  // order; equal numbers would fail too.
  EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end(),
                                 [](int64_t a, int64_t b) { return a >= b; }) == numbers.end());
  std::vector<int64_t> times = Times(list.get());
  EXPECT_EQ(times.front(), 999);
  EXPECT_EQ(times.back(), 1253);
  for (uint32_t i = 0; i < list->count; ++i) ASSERT_STREQ(list->items[i]->bmName, "cam1");
}

TEST_F(BookmarkStore, EmptyNameFailsAndLeavesTheListAlone) {
  Insert(Item("cam1", 1));
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 1u);
  DB_MARK_ITEM* before = list->items[0];
  DB_MARK_QUERY empty = Query("");
  EXPECT_EQ(_db_mark_Search(&empty, list.get()), 0);
  EXPECT_EQ(list->count, 1u);
  // Comparing the pointer as well as the count shows that the failed search neither cleared nor
  // replaced the slot.
  EXPECT_EQ(list->items[0], before);
}

TEST_F(BookmarkStore, SearchWithoutMatchesFreesThePreviousItems) {
  for (int i = 0; i < 3; ++i) Insert(Item("cam1", i + 1));
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 3u);
  DB_MARK_QUERY none = Query("nobody");
  ASSERT_EQ(_db_mark_Search(&none, list.get()), 1);
  EXPECT_EQ(list->count, 0u);
  // The slots are checked besides the count because clearing goes by null slots: a freed pointer
  // left behind would be taken for a live item.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->items[i], nullptr) << i;
}

TEST_F(BookmarkStore, ClearingStopsAtTheFirstEmptySlotAndLaterItemsAreReused) {
  for (int i = 0; i < 5; ++i) Insert(Item("cam1", i + 1));
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 5u);
  // The host empties slot 3; slot 4 still holds an item.
  DB_MARK_ITEM* taken = list->items[3];
  DB_MARK_ITEM* kept = list->items[4];
  // With slot 3 empty and slot 4 marked as stale, the next search shows which items it frees and
  // which it fills again.
  list->items[3] = nullptr;
  *kept = Item("stale", 99);

  // Clearing frees slots 0 to 2 and stops at the empty slot 3, so the item in slot 4 survives. The
  // search then needs new items for slots 0 to 3 and writes the fifth row into the one still in
  // slot 4.
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 5u);
  for (int i = 0; i < 4; ++i) EXPECT_NE(list->items[i], nullptr) << i;
  EXPECT_EQ(list->items[4], kept);
  EXPECT_STREQ(kept->bmName, "cam1");
  EXPECT_EQ(kept->bmTime, 5);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // Hand the taken item back so the list's owner returns it with the rest.
  ASSERT_EQ(list->items[5], nullptr);
  // Slot 5 directly follows the filled slots 0 to 4, so the clearing in the list's destructor
  // reaches it before it meets a null slot.
  list->items[5] = taken;
}

TEST_F(BookmarkStore, TimeBoundsAreInclusiveAndZeroMeansNone) {
  // The negative times tell a missing bound from a bound of 0: the case {0, 5} also finds -10 and
  // -3, which a real lower bound of 0 would leave out.
  for (int64_t t : {-10, -3, 5, 10, 20}) Insert(Item("cam1", t));
  struct Case {
    int64_t from, to;
    std::vector<int64_t> times;
  } cases[] = {
      {0, 0, {-10, -3, 5, 10, 20}},
      {10, 10, {10}},
      {5, 10, {5, 10}},
      {10, 0, {10, 20}},
      {0, 5, {-10, -3, 5}},
      {-10, -3, {-10, -3}},
      {-5, -1, {-3}},
      {11, 19, {}},
  };
  // One list serves all the cases, so each search must also clear what the case before it
  // delivered; the last case has to end up empty.
  OwnedList list;
  for (const Case& c : cases) {
    DB_MARK_QUERY query = Query("cam1", c.from, c.to);
    ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
    EXPECT_EQ(Times(list.get()), c.times) << "from " << c.from << " to " << c.to;
  }
}

TEST_F(BookmarkStore, NoteMatchesAnywhereWithWildcardsKept) {
  // Results come in number order, which is the order of insertion, so the expected lists below
  // follow this one.
  for (const char* note : {"abc", "xxabcyy", "ab c", "a%c", "a_c", "abd", ""}) {
    Insert(Item("cam1", 1, "op", note));
  }
  // In a LIKE pattern % stands for any run of characters and _ for exactly one. So "a%c" finds "ab
  // c", while "a_c" does not, because two characters lie between its a and c. An empty note adds
  // no filter.
  struct Case {
    const char* note;
    std::vector<std::string> found;
  } cases[] = {
      {"abc", {"abc", "xxabcyy"}},
      {"", {"abc", "xxabcyy", "ab c", "a%c", "a_c", "abd", ""}},
      {"a%c", {"abc", "xxabcyy", "ab c", "a%c", "a_c"}},
      {"a_c", {"abc", "xxabcyy", "a%c", "a_c"}},
      {"zzz", {}},
  };
  OwnedList list;
  for (const Case& c : cases) {
    DB_MARK_QUERY query = Query("cam1", 0, 0, 0, "", c.note);
    ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
    EXPECT_EQ(Notes(list.get()), c.found) << "note " << c.note;
  }
}

TEST_F(BookmarkStore, UserAndNumberFilters) {
  Insert(Item("cam1", 1, "op1"));
  Insert(Item("cam1", 2, "op2"));
  Insert(Item("cam1", 3, "op1"));
  OwnedList list;
  DB_MARK_QUERY byUser = Query("cam1", 0, 0, 0, "op1");
  ASSERT_EQ(_db_mark_Search(&byUser, list.get()), 1);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{1, 3}));
  // The list now holds the rows with times 1 and 3, so items[1] is the op1 row with time 3. Its
  // number is copied out because the next search replaces the items.
  const int64_t second = list->items[1]->bmNo;

  DB_MARK_QUERY byNumber = Query("cam1", 0, 0, second);
  ASSERT_EQ(_db_mark_Search(&byNumber, list.get()), 1);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{3}));
  // The filters are joined with AND: the numbered row exists but belongs to op1, so nothing
  // matches.
  DB_MARK_QUERY wrongUser = Query("cam1", 0, 0, second, "op2");
  ASSERT_EQ(_db_mark_Search(&wrongUser, list.get()), 1);
  EXPECT_EQ(list->count, 0u);
}

TEST_F(BookmarkStore, InsertIgnoresTheCallersNumberAndStoresEveryField) {
  DB_MARK_ITEM item = Item("cam1", -123456789012345, "operator", "door opened");
  // If the insert used this number, a row would come back as 777. Inserting the same item twice
  // also shows that each row gets a number of its own.
  item.bmNo = 777;
  Insert(item);
  Insert(item);
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 2u);
  EXPECT_NE(list->items[0]->bmNo, list->items[1]->bmNo);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(list->items[i]->bmNo, 777);
    // The value does not fit in 32 bits and is negative, so a narrowed or unsigned time would show
    // here.
    EXPECT_EQ(list->items[i]->bmTime, -123456789012345);
    EXPECT_STREQ(list->items[i]->bmUser, "operator");
    EXPECT_STREQ(list->items[i]->bmNote, "door opened");
  }
}

TEST_F(BookmarkStore, UnterminatedItemFieldsAreStoredAs63Characters) {
  DB_MARK_ITEM item = Item("", 1);
  // Filling all 64 bytes leaves the fields without a terminator, so reading must stop by itself
  // after 63.
  std::fill(std::begin(item.bmName), std::end(item.bmName), 'n');
  std::fill(std::begin(item.bmUser), std::end(item.bmUser), 'u');
  std::fill(std::begin(item.bmNote), std::end(item.bmNote), 'x');
  Insert(item);
  // Names are compared for equality, so finding the row also proves that its name was stored as 63
  // characters.
  DB_MARK_QUERY query = Query(std::string(63, 'n'));
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(std::string(list->items[0]->bmUser), std::string(63, 'u'));
  EXPECT_EQ(std::string(list->items[0]->bmNote), std::string(63, 'x'));
}

TEST_F(BookmarkStore, DeleteRemovesTheNumberedRowAndFailsOnAMissingOne) {
  Insert(Item("cam1", 1));
  Insert(Item("cam1", 2));
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  ASSERT_EQ(list->count, 2u);
  DB_MARK_ITEM first = *list->items[0];
  // The address of an item serves: only its leading bmNo is read.
  EXPECT_EQ(_db_mark_Delete(&first.bmNo), 1);
  // The first call removed the row, so the same number is now missing and the result is 0.
  EXPECT_EQ(_db_mark_Delete(&first.bmNo), 0);
  int64_t never = 987654321;
  EXPECT_EQ(_db_mark_Delete(&never), 0);
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{2}));
}

TEST_F(BookmarkStore, TextsAreStoredVerbatimNeverAsSql) {
  const std::vector<std::string> hostile = {
      "x' OR '1'='1",
      "a\"; DELETE FROM Bookmark_Table; --",
      "-- comment",
      "Robert'); DROP TABLE Bookmark_Table;--",
      "SELECT * FROM Bookmark_Table",
  };
  // This row must outlive the loops: had one of the texts run as a DELETE or DROP, the last search
  // would fail or come back empty.
  Insert(Item("keep", 1));
  for (const std::string& text : hostile) Insert(Item(text, 2, text, text));
  OwnedList list;
  for (const std::string& text : hostile) {
    DB_MARK_QUERY query = Query(text, 0, 0, 0, text, text);
    ASSERT_EQ(_db_mark_Search(&query, list.get()), 1) << text;
    // Exactly one match shows that the OR in the first text did not widen the search. The _ in
    // some texts acts as a wildcard in the note filter but still matches itself.
    ASSERT_EQ(list->count, 1u) << text;
    EXPECT_EQ(std::string(list->items[0]->bmName), text);
    EXPECT_EQ(std::string(list->items[0]->bmUser), text);
    EXPECT_EQ(std::string(list->items[0]->bmNote), text);
  }
  DB_MARK_QUERY keep = Query("keep");
  ASSERT_EQ(_db_mark_Search(&keep, list.get()), 1);
  EXPECT_EQ(list->count, 1u);
}

TEST_F(BookmarkStore, AValueTooLongForItsFieldEndsTheDelivery) {
  Insert(Item("cam1", 1));
  Insert(Item("cam1", 2));
  // Item would cut the note to 63 characters, so only a direct write can store 70. The search
  // stops at this row yet still returns 1, and the row with time 4 is not delivered although it
  // would fit.
  InsertDirectly(3, "cam1", "op", std::string(70, 'L'));
  Insert(Item("cam1", 4));
  DB_MARK_QUERY query = Query("cam1");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{1, 2}));
}

TEST_F(BookmarkEnvironment, StartNeverReplacesAnExistingDatabase) {
  ASSERT_EQ(_db_utils_Init(), 1);
  Insert(Item("marker", 42));
  _db_utils_Exit();
  // Had the second start copied the template over the file again, the marker row would be gone.
  ASSERT_EQ(_db_utils_Init(), 1);
  DB_MARK_QUERY query = Query("marker");
  OwnedList list;
  ASSERT_EQ(_db_mark_Search(&query, list.get()), 1);
  EXPECT_EQ(Times(list.get()), (std::vector<int64_t>{42}));
}

TEST_F(BookmarkEnvironment, StartCopiesTheTemplateIntoAMissingDataFolder) {
  fs::remove(markDb());
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_TRUE(fs::is_regular_file(markDb()));
  // Shows that the copied file is a working database with the bookmark table, not merely a file of
  // the right name.
  Insert(Item("cam1", 1));
}
