/*
 * Turns a log row into a text that marks a position, parses such a text back, and tests the
 * position against a log folder. ParseCursor judges the form alone, so CheckCursor has to follow
 * before the position is relied on. CheckCursor goes from the day file to its last row number and
 * then to the row's hash, and each test builds on the one before.
 */
#include "output/log_cursor.h"

#include <fmt/format.h>

#include "base/tool_error.h"
#include "output/output.h"
#include "platform/path_status.h"

namespace dbutil {
namespace {

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t Mix(uint32_t hash, const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The unsigned product wraps modulo 2^32. Passing an earlier result as hash continues it, as if
  // both byte ranges lay side by side.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * kFnvPrime;
  return hash;
}

// Digits only, at most 19 of them (a logNo fits an int64).
std::optional<int64_t> NumberOf(const std::string& text) {
  // Eighteen digits stay below 10^18, so the multiplication below cannot overflow an int64.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::optional<uint32_t> CheckOf(const std::string& text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    // Lower case only, as CursorText prints it: 'a' gives 10, while 'A' gives -1 and refuses the
    // text.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

uint32_t RowCheck(const LogRow& row) {
  // Fixed widths, little-endian as stored: the same row hashes alike on
  // every host.
  uint32_t hash = kFnvOffset;
  // Bytes 0 to 7 hold the stamp, 8 to 11 the type. Another width or order would change the check,
  // and cursors that readers have kept would be refused.
  unsigned char fixed[12];
  for (int i = 0; i < 8; ++i) fixed[i] = static_cast<unsigned char>(static_cast<uint64_t>(row.logTime) >> (8 * i));
  for (int i = 0; i < 4; ++i) fixed[8 + i] = static_cast<unsigned char>(static_cast<uint32_t>(row.logType) >> (8 * i));
  hash = Mix(hash, fixed, sizeof fixed);
  return Mix(hash, row.note.data(), row.note.size());
}

std::string CursorOf(const LogRow& row) {
  return CursorText(Cursor{row.day, row.logNo, RowCheck(row)});
}

std::string CursorText(const Cursor& cursor) {
  if (!cursor.check) return fmt::format("{}:{}", DateText(cursor.day), cursor.logNo);
  return fmt::format("{}:{}:{:08x}", DateText(cursor.day), cursor.logNo, *cursor.check);
}

std::optional<Cursor> ParseCursor(const std::string& text) {
  const size_t first = text.find(':');
  if (first == std::string::npos) return std::nullopt;
  const size_t second = text.find(':', first + 1);
  const auto day = ParseDate(text.substr(0, first));
  // In "2026-03-01:25:9f3a01c2" the colons are at 10 and 13, so 13 - 10 - 1 = 2 characters are the
  // number; without a second colon it runs to the end.
  const auto number = NumberOf(text.substr(first + 1, second == std::string::npos
                                                          ? std::string::npos
                                                          : second - first - 1));
  if (!day || !number) return std::nullopt;
  Cursor cursor{*day, *number, std::nullopt};
  // Once there is a second colon the check must be whole: "2026-03-01:25:" is refused, not taken
  // as a cursor without one.
  if (second != std::string::npos) {
    cursor.check = CheckOf(text.substr(second + 1));
    if (!cursor.check) return std::nullopt;
  }
  return cursor;
}

void CheckCursor(LogScan& scan, const Cursor& cursor, const Date& today) {
  const std::string text = CursorText(cursor);
  const std::string day = DateText(cursor.day);
  if (!db_utils::platform::Exists(DayFilePathIn(scan.folder(), cursor.day).c_str())) {
    if (cursor.day > today) {
      throw ToolError(fmt::format(
          "the cursor {} is of {}, a day after today ({}) with no day file: it was not taken "
          "from this log; give a cursor that a row of this data folder showed",
          text, day, DateText(today)));
    }
    throw ToolError(fmt::format(
        "the cursor {} is of {}, whose day file is not here (past the year that the log "
        "keeps, or the cursor is of another copy of the data); start without --after",
        text, day));
  }
  // Number 0 stands before the first row, so there is no row to compare, but the day file had to
  // exist all the same.
  if (cursor.logNo == 0) return;
  const auto last = scan.LastNo(cursor.day);
  if (!last) {
    std::string why;
    // Each sentence overwrites the one before, so the message carries the last problem.
    for (const DayProblem& problem : scan.TakeProblems()) why = problem.sentence;
    throw ToolError(fmt::format("the cursor {} cannot be checked: {}", text, why));
  }
  if (cursor.logNo > *last) {
    throw ToolError(fmt::format(
        "the cursor {} is past the last row of {} (row {}): the day file was restored from an "
        "older copy, or the cursor is of another copy of the data; resuming there would skip "
        "or repeat rows",
        text, day, *last));
  }
  if (!cursor.check) return;
  const auto row = scan.RowAt(cursor.day, cursor.logNo);
  if (!row || RowCheck(*row) != *cursor.check) {
    throw ToolError(fmt::format(
        "the cursor {} is of another copy of the data: row {} of {} here is not the row it was "
        "taken at{}",
        text, cursor.logNo, day,
        row ? fmt::format(" (here: {}, \"{}\")", DateTimeText(row->logTime),
                          TerminalSafe(row->note))
            : " (there is no such row here)"));
  }
}

}  // namespace dbutil
