// Rows of the day files in PostgreSQL's COPY text form, in the columns of
// the central table (ship_table.h): tab-separated fields, one row a line,
// backslash escapes, \N for NULL. The note goes in as valid UTF-8, and
// with its bytes as stored beside it when they are not (note_bytes).
//
// Thread-safety: plain functions.
#pragma once

#include <string>

#include "reading/log_scan.h"

namespace dbutil {

// The column list of the COPY statement, in the table's order.
extern const char* const kCopyColumns;

// Appends the row as one line of COPY text.
void AppendCopyRow(std::string& out, const std::string& hostIdField, const LogRow& row);
// A text value as a COPY field (escaped), for the host id given once.
std::string CopyTextField(const std::string& text);
// The stamp as timestamptz text in UTC: "2026-03-01 09:00:00.000123+00".
std::string UtcTimestampText(int64_t stamp);

}  // namespace dbutil
