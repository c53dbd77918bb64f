// The list rules a search relies on, and the screen mask's two forms.
#include "user/user_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "user/screen_mask.h"

using namespace db_utils;

namespace {

// Builds a zeroed account that carries just a number, which the list tests use to recognise which
// row ended up in which slot.
DB_USER_ITEM Row(int64_t no) {
  DB_USER_ITEM row{};
  row.usNo = no;
  return row;
}

TEST(UserList, AppendsAfterCountReusingItemsAlreadyInTheSlots) {
  LocalUserList local;
  DB_USER_LIST& list = local.list;
  for (int64_t i = 0; i < 7; ++i) ASSERT_EQ(AppendUserItem(list, Row(i)), AppendResult::kAdded);
  DB_USER_ITEM* fifth = list.items[5];
  // Lowering the count by hand from 7 to 5 leaves slots 5 and 6 with their items, so the next
  // append finds slot 5 occupied and must overwrite its content.
  list.count = 5;
  ASSERT_EQ(AppendUserItem(list, Row(100)), AppendResult::kAdded);
  EXPECT_EQ(list.count, 6u);
  EXPECT_EQ(list.items[5], fifth);  // reused, not reallocated
  EXPECT_EQ(list.items[5]->usNo, 100);
  EXPECT_EQ(list.items[4]->usNo, 4);  // before count: untouched
  EXPECT_EQ(list.items[6]->usNo, 6);  // beyond the new count: untouched
}

TEST(UserList, HoldsAtMostSixtyThreeAndNeverFillsSlotSixtyThree) {
  LocalUserList local;
  DB_USER_LIST& list = local.list;
  // These fill slots 0 to 62; the next append is refused although slot 63 is still free, which
  // keeps a null after the last item.
  for (int64_t i = 0; i < 63; ++i) ASSERT_EQ(AppendUserItem(list, Row(i)), AppendResult::kAdded);
  EXPECT_EQ(AppendUserItem(list, Row(63)), AppendResult::kFull);
  EXPECT_EQ(list.count, 63u);
  EXPECT_EQ(list.items[63], nullptr);
}

TEST(UserList, CountAboveTheLimitOnEntryCountsAsFull) {
  // 64 is the first count above the limit, and UINT_MAX would wrap to 0 if it were incremented
  // before the test.
  for (uint32_t count : {64u, 1000u, UINT_MAX}) {
    DB_USER_LIST list{};
    list.count = count;
    EXPECT_EQ(AppendUserItem(list, Row(1)), AppendResult::kFull);
    EXPECT_EQ(list.count, count);
    for (DB_USER_ITEM* item : list.items) EXPECT_EQ(item, nullptr);
  }
}

// Slots 0 and 1 hold items, slot 2 is empty, slot 3 holds an item again:
// the release ends at the gap and slot 3 keeps its item as it was.
TEST(UserList, ReleaseStopsAtTheFirstNullSlot) {
  DB_USER_LIST list{};
  ASSERT_EQ(AppendUserItem(list, Row(1)), AppendResult::kAdded);
  ASSERT_EQ(AppendUserItem(list, Row(2)), AppendResult::kAdded);
  // Lives on the stack, so a release that went past the gap would try to free memory that was
  // never allocated.
  DB_USER_ITEM beyond = Row(4);
  std::snprintf(beyond.usPassword, sizeof beyond.usPassword, "still here");
  list.items[3] = &beyond;
  // The count covers slot 3, which shows that the null slot ends the release and not the count.
  list.count = 4;
  ReleaseLocalList(list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.items[0], nullptr);
  EXPECT_EQ(list.items[1], nullptr);
  EXPECT_EQ(list.items[2], nullptr);
  EXPECT_EQ(list.items[3], &beyond);
  EXPECT_EQ(beyond.usNo, 4);
  EXPECT_STREQ(beyond.usPassword, "still here");  // not wiped either
}

TEST(ScreenMask, SplitsIntoZeroExtendedHalvesAndJoinsBack) {
  struct Case {
    uint64_t mask, high, low;
  } cases[] = {
      {~0ull, 0xFFFFFFFFull, 0xFFFFFFFFull},
      {0x8000000000000001ull, 0x80000000ull, 1},
      {0x00000000FFFF0000ull, 0, 0xFFFF0000ull},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    DB_USER_ITEM item{};
    item.usPwrScr = c.mask;
    item.usPwrScrH = 12345;  // the caller's halves are replaced
    item.usPwrScrL = 67890;
    SplitScreenMask(item);
    EXPECT_EQ(item.usPwrScrH, c.high);
    EXPECT_EQ(item.usPwrScrL, c.low);
    // Cleared so that the join must rebuild the mask from the halves alone.
    item.usPwrScr = 0;
    JoinScreenMask(item);
    EXPECT_EQ(item.usPwrScr, c.mask);
  }
}

TEST(ScreenMask, JoinShiftsOutHighBitsOfTheUpperHalfAndKeepsThoseOfTheLower) {
  DB_USER_ITEM item{};
  // Bit 32 of the upper half moves to bit 64 and is lost, leaving 2 in the upper word. The lower
  // half's bit 34 lands there as 4, and together they give 6.
  item.usPwrScrH = 0x1'00000002ull;
  item.usPwrScrL = 0x4'00000008ull;
  JoinScreenMask(item);
  EXPECT_EQ(item.usPwrScr, 0x00000006'00000008ull);
}

}  // namespace
