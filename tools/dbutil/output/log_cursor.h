// A cursor: where a reader of the event log stands, as every row shows it
// and as `log follow --after` and `--cursor-file` take it back:
//
//   2026-03-01:25:9f3a01c2
//   day        logNo  check
//
// The day names the day file, logNo the row in it, and the check is eight
// hex digits of a hash (FNV-1a, 32 bits) of that row's stamp, type and
// note. The check recognises the copy of the data that the cursor was
// taken from: the same row of another host's log, or of a day file
// restored from an older copy and written on since, hashes differently.
// "DAY:0" stands before a day's first row; a cursor typed without its
// check ("2026-03-01:25") is taken, with every test but the check.
//
// A cursor is refused, with the reason in one sentence, when it is of a
// day after today that has no day file, of a day whose file is not here,
// past the last row of its day file, or of another copy (a check that the
// row does not match, or no row under its number): never replayed from
// elsewhere or skipped ahead.
//
// Thread-safety: plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reading/log_scan.h"

namespace dbutil {

struct Cursor {
  Date day;
  int64_t logNo = 0;
  std::optional<uint32_t> check;  // none for "DAY:0" and a hand-typed cursor
};

// The check of a row: its stamp, type and note hashed.
uint32_t RowCheck(const LogRow& row);
// The cursor of a row, with its check.
std::string CursorOf(const LogRow& row);
std::string CursorText(const Cursor& cursor);
// "YYYY-MM-DD:N" or "YYYY-MM-DD:N:xxxxxxxx" with N >= 0, else nullopt.
std::optional<Cursor> ParseCursor(const std::string& text);

// Throws ToolError when the cursor cannot be taken to mean a position in
// this Log folder (the cases above). today: the local date now.
void CheckCursor(LogScan& scan, const Cursor& cursor, const Date& today);

}  // namespace dbutil
