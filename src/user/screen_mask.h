// The screen permission mask of an account travels in two forms: whole in
// usPwrScr (records the host sees) and as two 32-bit halves in the columns
// usPwrScrH and usPwrScrL (the table cannot hold an unsigned 64-bit value).
//
// Thread-safety: pure functions on the record they are given.
#pragma once

#include <cstdint>

#include "db_utils/db_utils.h"

namespace db_utils {

// Before every insert and update, into the caller's record: replaces
// whatever the caller had in the two halves.
inline void SplitScreenMask(DB_USER_ITEM& item) {
  item.usPwrScrH = item.usPwrScr >> 32;
  item.usPwrScrL = item.usPwrScr & 0xFFFFFFFFull;
}

// On every fetched row. Bits 32..63 of the stored upper half are shifted
// out; those of the stored lower half fall into the upper half.
inline void JoinScreenMask(DB_USER_ITEM& item) {
  item.usPwrScr = (item.usPwrScrH << 32) | item.usPwrScrL;
}

}  // namespace db_utils
