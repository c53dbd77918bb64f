// Fixed text buffers and the one bounded formatter the library composes
// every text with.
//
// Invariant: a buffer is always NUL-terminated and never written past its
// size. FormatText reports whether the whole text fit, so that callers can
// choose: a log note is cut and kept; a path, title, clause or statement that
// does not fit fails its operation (a cut path would name another file).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace db_utils {

inline constexpr std::size_t kNoteSize = 128;       // a log note
inline constexpr std::size_t kFragmentSize = 64;    // a number, title or clause
inline constexpr std::size_t kPathSize = 260;       // a file or folder path
inline constexpr std::size_t kStatementSize = 1024; // SQL or a connection string

// printf into buf[size]. True when the whole text fit; false when it was cut
// at size - 1 characters or the format failed (buf then holds what fit).
bool FormatText(char* buf, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool FormatTextV(char* buf, std::size_t size, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// Length of a fixed text field that may lack its terminator: at most
// capacity - 1 bytes are ever read.
inline std::size_t FieldLength(const char* field, std::size_t capacity) {
  return strnlen(field, capacity - 1);
}

// Copies a fixed field into buf[size] as a terminated text of at most
// min(capacity, size) - 1 bytes.
template <std::size_t N>
void CopyField(char (&buf)[N], const char* field, std::size_t capacity) {
  std::size_t limit = capacity < N ? capacity : N;
  std::size_t n = FieldLength(field, limit);
  std::memcpy(buf, field, n);
  buf[n] = '\0';
}

}  // namespace db_utils
