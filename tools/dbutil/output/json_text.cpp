/*
 * Appends a text to a buffer as a quoted JSON string in a single pass. Stretches that need no
 * change are copied in one piece; a stretch ends where a byte has to be escaped or an ill-formed
 * sequence replaced.
 */
#include "output/json_text.h"

#include "output/utf8_text.h"

namespace dbutil {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // text[plain, i) goes out as it is
  size_t i = 0;
  const auto flush = [&](size_t upTo) { out.append(text, plain, upTo - plain); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const Utf8Step step = StepUtf8(text, i);
      if (!step.valid) {
        flush(i);
        out += kReplacementCharacter;
        // The next stretch starts past the bad bytes, so they are not copied as well; a valid
        // sequence leaves plain alone and stays in its stretch.
        plain = i + step.length;
      }
      i += step.length;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    plain = ++i;
  }
  flush(i);
  out += '"';
}

}  // namespace dbutil
