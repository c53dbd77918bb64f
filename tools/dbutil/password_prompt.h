// Passwords for account commands: typed without echo on the terminal, or
// one line read from stdin (--password-stdin). The text lives in a
// SecretText that wipes itself; nothing here ever prints it.
//
// Thread-safety: reads the process's terminal; call from the main thread.
#pragma once

#include <string>

namespace dbutil {

// A password of at most 63 bytes, wiped when destroyed.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText();
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;

  char* data() { return buffer_; }
  const char* c_str() const { return buffer_; }
  bool operator==(const SecretText& other) const;

 private:
  char buffer_[64] = {};
};

// fromStdin: read one line from stdin. Otherwise prompt on /dev/tty with
// echo off; confirm asks a second time and requires both to match. Throws
// ToolError when no password can be read or it is longer than 63 bytes.
SecretText ReadPassword(bool fromStdin, const char* prompt, bool confirm);

// Wipes a buffer so that the compiler cannot drop the stores.
void Wipe(void* data, size_t size);

}  // namespace dbutil
