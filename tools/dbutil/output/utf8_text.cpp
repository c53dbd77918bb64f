#include "output/utf8_text.h"

namespace dbutil {
namespace {

// The range the second byte of a sequence must fall in, by its lead byte
// (Unicode Table 3-7): this excludes overlong forms, surrogates and points
// past U+10FFFF at the earliest byte that shows them.
bool SecondFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

}  // namespace

Utf8Step StepUtf8(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return Utf8Step{1, lead, true};
  size_t length = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07;
  } else {
    return Utf8Step{};  // a continuation byte, C0, C1 or F5..FF alone
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return Utf8Step{k, 0, false};  // cut short
    const unsigned char next = byte(i + k);
    const bool fits = k == 1 ? SecondFits(lead, next) : (next & 0xC0) == 0x80;
    if (!fits) return Utf8Step{k, 0, false};  // the byte that does not fit starts anew
    point = (point << 6) | (next & 0x3F);
  }
  return Utf8Step{length, point, true};
}

void AppendValidUtf8(std::string& out, std::string_view text) {
  size_t clean = 0;  // text[clean, i) is well-formed and not yet copied
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = StepUtf8(text, i);
    if (!step.valid) {
      out.append(text, clean, i - clean);
      out += kReplacementCharacter;
      clean = i + step.length;
    }
    i += step.length;
  }
  out.append(text, clean, text.size() - clean);
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendValidUtf8(out, text);
  return out;
}

}  // namespace dbutil
