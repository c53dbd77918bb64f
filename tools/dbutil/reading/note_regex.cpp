/*
 * Compiles a pattern once with PCRE2 and searches texts with it, through the JIT when that
 * compiled and the interpreter otherwise. The constructor reports a bad pattern as UsageError;
 * Matches throws for any match result other than found or not found. Each match writes to the
 * shared match data, even though Matches is const.
 */
#include "reading/note_regex.h"

// PCRE2 requires this before its header: it makes the unsuffixed names stand for the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include <fmt/format.h>

#include "base/tool_error.h"

namespace dbutil {
namespace {

std::string ErrorText(int code) {
  PCRE2_UCHAR text[256];
  if (pcre2_get_error_message(code, text, sizeof text) < 0) return fmt::format("error {}", code);
  return reinterpret_cast<const char*>(text);
}

}  // namespace

struct NoteRegex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  bool jit = false;

  // Both free functions accept null, so a constructor that throws halfway still releases what it
  // had created.
  ~Compiled() {
    pcre2_match_data_free(match);
    pcre2_code_free(code);
  }
};

NoteRegex::NoteRegex(const std::string& pattern, bool caseSensitive)
    : compiled_(std::make_unique<Compiled>()) {
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options, &error, &offset, nullptr);
  if (compiled_->code == nullptr) {
    throw UsageError(fmt::format("--regex {} is not a regular expression: {} (at character {})",
                                 pattern, ErrorText(error), offset + 1));
  }
  // Without a JIT (an unsupported platform, or no executable memory) the
  // interpreter matches alike, only slower.
  compiled_->jit = pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE) == 0;
  compiled_->match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  if (compiled_->match == nullptr) throw std::bad_alloc();
}

NoteRegex::~NoteRegex() = default;

bool NoteRegex::Matches(const char* begin, const char* end) const {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(begin);
  const auto length = static_cast<PCRE2_SIZE>(end - begin);
  // pcre2_jit_match skips the checks pcre2_match makes and needs JIT code, hence the flag.
  const int rc = compiled_->jit
                     ? pcre2_jit_match(compiled_->code, subject, length, 0, 0, compiled_->match,
                                       nullptr)
                     : pcre2_match(compiled_->code, subject, length, 0, 0, compiled_->match,
                                   nullptr);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw std::runtime_error(ErrorText(rc));
}

}  // namespace dbutil
