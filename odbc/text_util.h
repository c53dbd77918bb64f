// Small text helpers shared by the driver: ASCII case-insensitive compare,
// bounded copies into caller buffers, UTF-8 <-> UTF-16 conversion.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace db_odbc {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Copies text into out (capacity bytes, NUL included), cutting when needed.
// Returns true when the whole text fitted. *length (if given) receives the
// full length of the text. A null out or zero capacity copies nothing.
bool CopyOut(std::string_view text, SQLCHAR* out, SQLLEN capacity, SQLSMALLINT* length);
bool CopyOut(std::string_view text, SQLCHAR* out, SQLLEN capacity, SQLINTEGER* length);
bool CopyOut(std::string_view text, void* out, SQLLEN capacity, SQLLEN* length);

// Reads an ODBC input string argument (SQL_NTS or explicit length).
std::string InputText(const SQLCHAR* text, SQLINTEGER length);

// UTF-16 (SQLWCHAR units) <-> UTF-8. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(const SQLWCHAR* text, size_t units);
// The same into out (its capacity is reused).
void Utf16ToUtf8(const SQLWCHAR* text, size_t units, std::string& out);

}  // namespace db_odbc
