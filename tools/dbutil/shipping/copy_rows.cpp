/*
 * Turns log rows into lines of PostgreSQL's COPY text format, with tabs between fields and a
 * newline after each row. AppendCopyRow builds a line using the escaping and timestamp helpers.
 */
#include "shipping/copy_rows.h"

#include <ctime>

#include <fmt/format.h>

#include "output/utf8_text.h"
#include "platform/stamp_second.h"

namespace dbutil {

// The order must match the fields AppendCopyRow writes, since COPY assigns them by position.
const char* const kCopyColumns =
    "host_id, day, log_no, log_time, stamp, log_type, note, note_bytes";

std::string CopyTextField(const std::string& text) {
  std::string field;
  field.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      // The backslash is escaped too, or COPY would read one in the text as the start of an
      // escape.
      case '\\': field += "\\\\"; break;
      case '\t': field += "\\t"; break;
      case '\n': field += "\\n"; break;
      case '\r': field += "\\r"; break;
      default: field += c; break;
    }
  }
  return field;
}

std::string UtcTimestampText(int64_t stamp) {
  const db_utils::platform::StampSecond split = db_utils::platform::SplitStamp(stamp);
  const int64_t micros = split.micros;
  const time_t whole = static_cast<time_t>(split.second);
  struct tm utc {};
  gmtime_r(&whole, &utc);
  // Micros are padded to six digits, so 42 becomes .000042 and not .42.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}+00", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

// hostIdField is written as it stands, so the caller must pass it already escaped.
void AppendCopyRow(std::string& out, const std::string& hostIdField, const LogRow& row) {
  // The note as every machine-read form carries it (utf8_text.h), and NUL,
  // which a PostgreSQL text cannot hold, as U+FFFD too.
  std::string note;
  for (const char c : ValidUtf8(row.note)) {
    if (c == '\0') {
      note += kReplacementCharacter;
    } else {
      note += c;
    }
  }
  const bool replaced = note != row.note;
  fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\t{}\t", hostIdField,
                 DateText(row.day), row.logNo, UtcTimestampText(row.logTime), row.logTime,
                 row.logType);
  out += CopyTextField(note);
  // An unchanged note needs no second copy, so note_bytes is NULL; otherwise it keeps the original
  // bytes, 41 00 giving hex 4100.
  if (!replaced) {
    out += "\t\\N\n";
    return;
  }
  // bytea's hex form, its backslash escaped for COPY.
  out += "\t\\\\x";
  for (unsigned char c : row.note) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  out += '\n';
}

}  // namespace dbutil
