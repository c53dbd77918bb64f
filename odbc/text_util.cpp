/*
 * Converts text between an ODBC caller's buffers and the driver's own strings. Input arrives
 * through InputText, or as UTF-16 units through Utf16ToUtf8; results leave through the CopyOut
 * overloads, which share one template that cuts and terminates. Both UTF converters make a single
 * forward pass and put U+FFFD where a sequence is broken, so malformed text never stops a
 * conversion.
 */
#include "text_util.h"

#include <cstring>

namespace db_odbc {

namespace {

// Tests the ASCII range directly, so the result does not depend on the locale and bytes of
// multi-byte UTF-8 characters pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Len>
bool CopyOutImpl(std::string_view text, char* out, SQLLEN capacity, Len* length) {
  // Set before any return, so a caller can pass a null out just to learn the size; the count
  // excludes the NUL.
  if (length) *length = static_cast<Len>(text.size());
  // A null out counts as success, while a real buffer without room succeeds only for empty text.
  if (out == nullptr || capacity <= 0) return text.empty() || out == nullptr;
  size_t n = text.size();
  // Strictly less, to leave a byte for the NUL: "abc" fits capacity 4, but capacity 3 yields "ab"
  // and false.
  bool fits = n < static_cast<size_t>(capacity);
  if (!fits) n = static_cast<size_t>(capacity) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return fits;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool CopyOut(std::string_view text, SQLCHAR* out, SQLLEN capacity, SQLSMALLINT* length) {
  return CopyOutImpl(text, reinterpret_cast<char*>(out), capacity, length);
}
bool CopyOut(std::string_view text, SQLCHAR* out, SQLLEN capacity, SQLINTEGER* length) {
  return CopyOutImpl(text, reinterpret_cast<char*>(out), capacity, length);
}
bool CopyOut(std::string_view text, void* out, SQLLEN capacity, SQLLEN* length) {
  return CopyOutImpl(text, static_cast<char*>(out), capacity, length);
}

std::string InputText(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return {};
  const char* p = reinterpret_cast<const char*>(text);
  // SQL_NTS is itself negative, so it must be tested before the check that turns other negative
  // lengths into an empty string.
  if (length == SQL_NTS) return std::string(p);
  if (length < 0) return {};
  return std::string(p, static_cast<size_t>(length));
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      ++i;
      out.push_back(u'\uFFFD');
      continue;
    }
    ++i;
    bool ok = true;
    for (size_t k = 0; k < extra; ++k) {
      // The offending byte is not consumed but decoded afresh: E2 41 gives U+FFFD, then "A".
      if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
      ++i;
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give D83D and low ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void Utf16ToUtf8(const SQLWCHAR* text, size_t units, std::string& out) {
  // At most three bytes a unit (a surrogate pair's four bytes come from two);
  // written through a pointer, then cut to length.
  out.resize(units * 3);
  char* o = out.data();
  for (size_t i = 0; i < units; ++i) {
    // Runs of ASCII, the common case, in a loop of their own.
    while (i < units && text[i] < 0x80) *o++ = static_cast<char>(text[i++]);
    if (i == units) break;
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    // Needs no one-byte case, because the ASCII loop above has already taken every unit below
    // 0x80.
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string Utf16ToUtf8(const SQLWCHAR* text, size_t units) {
  std::string out;
  Utf16ToUtf8(text, units, out);
  return out;
}

}  // namespace db_odbc
