// Secrets in the tool's memory: a password buffer that wipes itself, and a
// wipe that the compiler cannot drop. Nothing here ever prints a secret.
//
// Thread-safety: a SecretText belongs to one thread.
#pragma once

#include <cstddef>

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

// Wipes a buffer so that the compiler cannot drop the stores.
void Wipe(void* data, size_t size);

}  // namespace dbutil
